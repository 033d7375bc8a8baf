#include "Server.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Posix.h"
#include "vprinter/core/Control.h"

namespace vp {

namespace {

constexpr int64_t kMaxWaitUs = 100000;
constexpr long kMaxUnplugMs = 3600000;

std::string Trimmed(const std::string& line) {
  const size_t from = line.find_first_not_of(" \t"), to = line.find_last_not_of(" \t");
  return from == std::string::npos ? "" : line.substr(from, to - from + 1);
}

// What a control line gets back: always "ok" or "error: " first. The lists (state, faults)
// follow the "ok" line, one item a line, and an empty line ends them.
std::string ControlReply(const std::string& line, bool ok, std::string reply) {
  if (!ok) return "error: " + reply + (reply.empty() || reply.back() != '\n' ? "\n" : "");
  if (!reply.empty() && reply.back() != '\n') reply += '\n';
  const std::string word = Trimmed(line);
  if (word == "state" || word == "faults") return "ok\n" + reply + "\n";
  if (reply.empty()) return "ok\n";
  return reply.rfind("ok", 0) == 0 ? reply : "ok " + reply;
}

}  // namespace

TServer::TServer(const TVPrinterOptions& o, TVirtualPrinter& printer, TPtyLine& line, int listener,
                 TStateStore* store)
    : o_(o), printer_(printer), line_(line), listener_(listener), store_(store) {
  byteUs_ = o.baud ? (10LL * 1000000 + o.baud - 1) / o.baud : 0;
  WatchOpens();
}

TServer::~TServer() {
  for (TClient& c : clients_) close(c.fd);
  if (opens_ >= 0) close(opens_);
}

// A host opening the slave shows as an open event on its node: a returning host is answered
// at once, not at the next probe of the line. Without it, probe every 2 ms.
void TServer::WatchOpens() {
  if (opens_ >= 0) close(opens_);
  opens_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (opens_ >= 0 && inotify_add_watch(opens_, line_.slave.c_str(), IN_OPEN) < 0) {
    close(opens_);
    opens_ = -1;
  }
}

void TServer::Verbose(const char* dir, const uint8_t* data, size_t n) const {
  if (o_.verbose) std::fprintf(stderr, "vprinter: %s %s\n", dir, Hex(data, n).c_str());
}

// The printer's output, its first byte timed from `fromUs`, the others each after the last.
void TServer::Schedule(int64_t fromUs) {
  TOutput item;
  bool first = true;
  while (printer_.NextOutput(item)) {
    const int64_t delay = static_cast<int64_t>(item.delayMs) * 1000;
    const int64_t start = first ? std::max(fromUs + delay, lineFreeUs_) : lineFreeUs_ + delay;
    first = false;
    lineFreeUs_ = start + byteUs_;
    // A byte has arrived when its last bit has: at the end of its time on the line.
    out_.push_back({item.byte, lineFreeUs_});
  }
}

void TServer::Feed(const uint8_t* data, size_t n) {
  const int64_t now = NowUs();
  Verbose("<-", data, n);
  inputEndUs_ = std::max(now, inputEndUs_) + static_cast<int64_t>(n) * byteUs_;
  printer_.Write(data, n);
  // On disk before the reply leaves: what the host was told is never lost with the process.
  if (store_) store_->SaveIfChanged(printer_);
  Schedule(inputEndUs_);
}

void TServer::SendDue() {
  const int64_t now = NowUs();
  if (out_.empty() || out_.front().dueUs > now || hostAway_ || line_.master < 0) return;
  std::vector<uint8_t> due;
  for (const TScheduled& s : out_) {
    if (s.dueUs > now) break;
    due.push_back(s.byte);
  }
  const ssize_t n = write(line_.master, due.data(), due.size());
  if (n > 0) {
    Verbose("->", due.data(), static_cast<size_t>(n));
    out_.erase(out_.begin(), out_.begin() + n);
  } else if (n < 0 && errno == EIO) {
    out_.clear();
  }
}

// The pty: read when readable, and while the host is away probe with a read now and then
// (a poll on a master without a slave returns at once, so polling it would spin).
void TServer::ReadLine() {
  uint8_t buf[4096];
  for (;;) {
    const ssize_t n = read(line_.master, buf, sizeof buf);
    if (n > 0) {
      // The line's settings survive a host going away; the new host sets its own, and
      // setting raw mode again here could undo them (VMIN, VTIME).
      hostAway_ = false;
      Feed(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      hostAway_ = false;  // a host has the slave open (again)
    } else if (!hostAway_) {
      // EIO: the last slave descriptor closed. What was on its way is lost with the line.
      hostAway_ = true;
      out_.clear();
      printer_.Reset();
    }
    return;
  }
}

// The events only say "look now"; their content does not matter.
void TServer::DrainOpens() {
  alignas(inotify_event) char events[4096];
  while (read(opens_, events, sizeof events) > 0) {
  }
}

void TServer::Accept() {
  const int c = accept(listener_, nullptr, nullptr);
  if (c >= 0) {
    SetNonBlocking(c);
    clients_.push_back({c, {}});
  }
}

void TServer::Serve(TClient& c) {
  char buf[4096];
  const ssize_t n = read(c.fd, buf, sizeof buf);
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    close(c.fd);
    c.fd = -1;
    return;
  }
  c.input.append(buf, static_cast<size_t>(n));
  size_t nl;
  while ((nl = c.input.find('\n')) != std::string::npos) {
    std::string line = c.input.substr(0, nl);
    c.input.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string reply = Answer(line);
    if (o_.verbose) std::fprintf(stderr, "vprinter: control '%s': %s", line.c_str(), reply.c_str());
    WriteAll(c.fd, reply);
  }
}

std::string TServer::Answer(const std::string& line) {
  std::string reply;
  bool ok = true;
  if (!PlugControl(line, ok, reply)) {
    ok = ControlLine(printer_, line, reply);
    Schedule(NowUs());  // bytes a control line put on the line (emit)
  }
  return ControlReply(line, ok, reply);
}

bool TServer::PlugControl(const std::string& line, bool& ok, std::string& reply) {
  const std::string words = Trimmed(line);
  if (words == "replug") {
    if (!unplugged_) {
      ok = false;
      reply = "replug: not unplugged";
    } else if (!Replug()) {
      ok = false;
      reply = "replug: the pty cannot be made again";
    } else {
      reply = "ok replugged " + line_.slave;
    }
    return true;
  }
  if (words != "unplug" && words.rfind("unplug ", 0) != 0) return false;
  long ms = -1;
  const std::string arg = Trimmed(words.substr(6));
  char* end = nullptr;
  if (!arg.empty()) ms = std::strtol(arg.c_str(), &end, 10);
  if (!arg.empty() && (*end || ms < 0 || ms > kMaxUnplugMs)) {
    ok = false;
    reply = "unplug: '" + arg + "' is not a time in ms from 0 to " + std::to_string(kMaxUnplugMs);
  } else if (unplugged_) {
    ok = false;
    reply = "unplug: already unplugged";
  } else {
    Unplug(ms < 0 ? -1 : NowUs() + ms * 1000);
    reply = ms < 0 ? "ok unplugged until replug" : "ok unplugged for " + std::to_string(ms) + " ms";
  }
  return true;
}

// The device goes away: the host's descriptor hangs up, and the link no longer leads anywhere.
void TServer::Unplug(int64_t replugAtUs) {
  close(line_.master);
  line_.master = -1;
  if (line_.linked && StillOurs(line_.link, line_.slave)) unlink(line_.link.c_str());
  line_.linked = false;
  if (opens_ >= 0) close(opens_);
  opens_ = -1;
  out_.clear();
  printer_.Reset();
  hostAway_ = false;
  unplugged_ = true;
  replugAtUs_ = replugAtUs;
  if (o_.verbose) std::fprintf(stderr, "vprinter: unplugged %s\n", line_.slave.c_str());
}

// A new pty, linked under the same name.
bool TServer::Replug() {
  std::string slave;
  const int master = OpenPty(slave);
  if (master < 0) {
    replugAtUs_ = NowUs() + 1000000;  // try again in a second
    return false;
  }
  line_.master = master;
  line_.slave = slave;
  if (!line_.link.empty()) line_.linked = MakeLink(line_.link, slave);
  WatchOpens();
  lineFreeUs_ = inputEndUs_ = 0;
  unplugged_ = false;
  replugAtUs_ = -1;
  if (o_.verbose) std::fprintf(stderr, "vprinter: replugged %s\n", slave.c_str());
  return true;
}

// To the microsecond: at 19200 baud a byte takes 521 us, and a wait rounded up to whole
// milliseconds would make every paced reply late.
int64_t TServer::WaitUs() const {
  const int64_t now = NowUs();
  if (unplugged_)
    return replugAtUs_ < 0 ? kMaxWaitUs : std::clamp<int64_t>(replugAtUs_ - now, 0, kMaxWaitUs);
  if (hostAway_) return opens_ >= 0 ? kMaxWaitUs : 2000;
  if (!out_.empty()) return std::clamp<int64_t>(out_.front().dueUs - now, 0, kMaxWaitUs);
  // Nothing due: only the line, a client or a stop wakes it (without a stop's wake-up, look
  // at the flag now and then).
  return wakeFd_ >= 0 ? -1 : kMaxWaitUs;
}

void TServer::Run(const volatile sig_atomic_t& stop, int wakeFd) {
  wakeFd_ = wakeFd;
  while (!stop) {
    if (unplugged_ && replugAtUs_ >= 0 && NowUs() >= replugAtUs_) Replug();
    SendDue();
    const int64_t waitUs = WaitUs();
    const timespec timeout{0, static_cast<long>(std::max<int64_t>(waitUs, 0) * 1000)};
    const bool plugged = !unplugged_;
    std::vector<pollfd> fds;
    if (plugged && !hostAway_) fds.push_back({line_.master, POLLIN, 0});
    if (plugged && hostAway_ && opens_ >= 0) fds.push_back({opens_, POLLIN, 0});
    const size_t listenerIndex = fds.size();
    if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
    const size_t clientsIndex = fds.size();
    for (const TClient& c : clients_) fds.push_back({c.fd, POLLIN, 0});
    if (wakeFd_ >= 0) fds.push_back({wakeFd_, POLLIN, 0});
    const int ready = ppoll(fds.data(), fds.size(), waitUs < 0 ? nullptr : &timeout, nullptr);
    if (ready < 0 && errno != EINTR) break;
    if (plugged && hostAway_ && opens_ >= 0) DrainOpens();

    if (plugged && (hostAway_ || (ready > 0 && fds[0].revents))) ReadLine();
    if (ready <= 0) continue;
    if (listener_ >= 0 && fds[listenerIndex].revents) Accept();
    for (size_t i = 0; i < clients_.size() && clientsIndex + i < fds.size(); ++i) {
      if (fds[clientsIndex + i].revents) Serve(clients_[i]);
    }
    std::erase_if(clients_, [](const TClient& c) { return c.fd < 0; });
  }
}

}  // namespace vp
