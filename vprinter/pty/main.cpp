// vprinter: the virtual KOVRA-T5 on a pseudo-terminal. Prints the slave's path as its first
// line on stdout once it is ready (the link and the control socket exist by then), then
// answers whoever opens that path until SIGTERM/SIGINT. With --detach it goes to the
// background at that moment, so that a shell's next command finds the printer there.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "EventLog.h"
#include "vprinter/core/PrinterText.h"
#include "vprinter/core/TVirtualPrinter.h"

namespace {

volatile sig_atomic_t gStop = 0;

void OnSignal(int) {
  gStop = 1;
}

int64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct TOptions {
  std::string link;
  long baud = 0;
  std::vector<std::string> faults;
  std::string control;
  std::string tape;
  std::string events;
  std::string state;
  std::string pidFile;
  std::string serial;
  bool serialGiven = false;
  bool buffered = false;
  bool receiptOpen = false;
  bool nonFiscalOpen = false;
  bool shiftOpen = false;
  bool notFiscalised = false;
  bool noDisplay = false;
  bool detach = false;
  long pswReport = 0;
  long pswCashier = 0;
  std::string date;
  long ackDelay = 0, replyDelay = 0, synInterval = 100, printMs = 0;
  bool verbose = false;
  bool help = false;
};

// ---- the command line, as a table: name, value, help, and what it does with the value

// Empty when the value was taken, else why not.
using TApply = std::function<std::string(TOptions&, const std::string&)>;

struct TOptionEntry {
  const char* name;
  const char* value;  // null for a flag
  const char* help;
  TApply apply;
};

bool ParseLong(const std::string& text, long lo, long hi, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (errno || *end || v < lo || v > hi) return false;
  value = v;
  return true;
}

TApply Text(std::string TOptions::*field) {
  return [field](TOptions& o, const std::string& v) {
    o.*field = v;
    return std::string();
  };
}

TApply Flag(bool TOptions::*field) {
  return [field](TOptions& o, const std::string&) {
    o.*field = true;
    return std::string();
  };
}

TApply Number(long TOptions::*field, long lo, long hi) {
  return [=](TOptions& o, const std::string& v) {
    if (ParseLong(v, lo, hi, o.*field)) return std::string();
    return "'" + v + "' is not a number from " + std::to_string(lo) + " to " + std::to_string(hi);
  };
}

std::string AddFault(TOptions& o, const std::string& text) {
  std::string error;
  if (!vp::ParseFault(text, &error)) return error;
  o.faults.push_back(text);
  return {};
}

std::string SetDate(TOptions& o, const std::string& text) {
  if (!vp::ParseDateTime(text)) return "'" + text + "' is not YYYY-MM-DD[ hh:mm[:ss]]";
  o.date = text;
  return {};
}

std::string SetSerial(TOptions& o, const std::string& text) {
  o.serial = text;
  o.serialGiven = true;
  return {};
}

const std::vector<TOptionEntry>& OptionTable() {
  static const std::vector<TOptionEntry> table = {
      {"--link", "PATH", "also make PATH a symlink to the pty slave", Text(&TOptions::link)},
      {"--baud", "N", "pace the output at N baud, 10 bits a byte (default: no pacing)",
       Number(&TOptions::baud, 0, 4000000)},
      {"--fault", "TEXT", "inject a fault; may be repeated (syntax below)", AddFault},
      {"--control", "PATH",
       "Unix socket taking control lines: fault texts, power-off,\n"
       "                        power-on, paper-out, paper-in, clear-faults, faults, state,\n"
       "                        emit HEX... (bytes on the line at once: noise)",
       Text(&TOptions::control)},
      {"--tape", "PATH", "write the paper tape there as UTF-8 ('-' for stdout)",
       Text(&TOptions::tape)},
      {"--events", "PATH", "append tape lines, display changes and drawer openings there",
       Text(&TOptions::events)},
      {"--state", "PATH", "write the printer's state there on exit", Text(&TOptions::state)},
      {"--detach", nullptr,
       "once ready, print the pty and go on in the background; the\n"
       "                        command returns only when the link and socket exist",
       Flag(&TOptions::detach)},
      {"--pid-file", "PATH", "write the printer's process id there (removed on exit)",
       Text(&TOptions::pidFile)},
      {"--serial", "TEXT", "serial number (19 characters)", SetSerial},
      {"--date", "'YYYY-MM-DD hh:mm:ss'", "the printer's clock (default: local time)", SetDate},
      {"--buffered", nullptr, "start in buffered receipt mode", Flag(&TOptions::buffered)},
      {"--receipt-open", nullptr, "start with a sale receipt open", Flag(&TOptions::receiptOpen)},
      {"--nonfiscal-open", nullptr, "start with a non-fiscal document open",
       Flag(&TOptions::nonFiscalOpen)},
      {"--shift-open", nullptr, "start with a shift open", Flag(&TOptions::shiftOpen)},
      {"--not-fiscalised", nullptr, "a printer not yet fiscalised", Flag(&TOptions::notFiscalised)},
      {"--no-display", nullptr, "no customer display connected", Flag(&TOptions::noDisplay)},
      {"--psw-report", "N", "report password, 0..65535 (default 0)",
       Number(&TOptions::pswReport, 0, 65535)},
      {"--psw-cashier", "N", "cashier password, 0..65535 (default 0)",
       Number(&TOptions::pswCashier, 0, 65535)},
      {"--ack-delay", "MS", "delay before ACK (default 0)", Number(&TOptions::ackDelay, 0, 600000)},
      {"--reply-delay", "MS", "delay before the reply (default 0)",
       Number(&TOptions::replyDelay, 0, 600000)},
      {"--syn-interval", "MS", "time between SYN bytes (default 100)",
       Number(&TOptions::synInterval, 1, 600000)},
      {"--print-ms", "MS", "printing time per tape line, sent as SYN (default 0)",
       Number(&TOptions::printMs, 0, 600000)},
      {"--verbose", nullptr, "log the link traffic to stderr", Flag(&TOptions::verbose)},
      {"--help", nullptr, "this text", Flag(&TOptions::help)},
  };
  return table;
}

void Usage(FILE* to) {
  std::fprintf(to, "usage: vprinter [options]\n");
  for (const TOptionEntry& s : OptionTable()) {
    std::string left = std::string(s.name) + (s.value ? std::string(" ") + s.value : "");
    if (left.size() < 22) left.resize(22, ' ');
    std::fprintf(to, "  %s%s%s\n", left.c_str(), left.size() > 22 ? "  " : "", s.help);
  }
  std::fprintf(to, "faults:\n%s", vp::FaultSyntaxHelp());
}

const TOptionEntry* FindOption(const std::string& name) {
  for (const TOptionEntry& s : OptionTable()) {
    if (name == s.name) return &s;
  }
  return name == "-h" ? FindOption("--help") : nullptr;
}

// False with a message on stderr when the command line is not usable.
bool ParseOptions(int argc, char** argv, TOptions& o) {
  for (int i = 1; i < argc && !o.help; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      inlineValue = true;
    }
    const TOptionEntry* entry = FindOption(arg);
    std::string error;
    if (!entry) {
      error = "unknown option '" + std::string(argv[i]) + "'";
    } else if (!entry->value && inlineValue) {
      error = arg + " takes no value";
    } else if (entry->value && !inlineValue && i + 1 >= argc) {
      error = arg + " needs a value";
    } else {
      if (entry->value && !inlineValue) value = argv[++i];
      error = entry->apply(o, value);
      if (!error.empty()) error = arg + ": " + error;
    }
    if (!error.empty()) {
      std::fprintf(stderr, "vprinter: %s\n", error.c_str());
      return false;
    }
  }
  if (o.detach && o.tape == "-") {
    std::fprintf(stderr, "vprinter: --detach leaves stdout: give --tape a file\n");
    return false;
  }
  return true;
}

// ---- setting up

vp::TPrinterConfig PrinterConfig(const TOptions& o) {
  vp::TPrinterConfig config;
  config.fiscalised = !o.notFiscalised;
  config.onlineMode = !o.buffered;
  config.displayConnected = !o.noDisplay;
  config.pswCashier = static_cast<uint16_t>(o.pswCashier);
  config.pswReport = static_cast<uint16_t>(o.pswReport);
  config.ackDelayMs = static_cast<uint32_t>(o.ackDelay);
  config.replyDelayMs = static_cast<uint32_t>(o.replyDelay);
  config.synIntervalMs = static_cast<uint32_t>(o.synInterval);
  config.printMsPerLine = static_cast<uint32_t>(o.printMs);
  // The tape lives in the file; memory keeps only the recent part.
  config.tapeMaxLines = 10000;
  if (!o.date.empty()) {
    config.dateTime = *vp::ParseDateTime(o.date);
  } else {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    config.dateTime = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour,        local.tm_min,     local.tm_sec};
  }
  return config;
}

// The tape's file (or stdout), or null when none was asked for; false when it cannot be opened.
bool OpenTape(const TOptions& o, vp::TVirtualPrinter& printer, FILE*& tape) {
  tape = nullptr;
  if (o.tape.empty()) return true;
  tape = o.tape == "-" ? stdout : std::fopen(o.tape.c_str(), "a");
  if (!tape) {
    std::fprintf(stderr, "vprinter: --tape: %s: %s\n", o.tape.c_str(), std::strerror(errno));
    return false;
  }
  printer.SetTapeSink([tape](const std::string& line) {
    std::fputs(line.c_str(), tape);
    std::fputc('\n', tape);
    std::fflush(tape);
  });
  return true;
}

bool SetRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The master side of a fresh pty, raw and non-blocking; -1 with a message on failure.
int OpenPty(std::string& slave) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "vprinter: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
    return -1;
  }
  const char* name = ptsname(master);
  if (!name) {
    std::fprintf(stderr, "vprinter: ptsname: %s\n", std::strerror(errno));
    close(master);
    return -1;
  }
  slave = name;
  // Raw from the start: a cooked pty would echo the host's frames back to it.
  if (!SetRaw(master))
    std::fprintf(stderr, "vprinter: cannot set raw mode: %s\n", std::strerror(errno));
  SetNonBlocking(master);
  return master;
}

bool MakeLink(const std::string& link, const std::string& slave) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "vprinter: --link: %s exists and is not a symlink\n", link.c_str());
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(slave.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "vprinter: --link: %s: %s\n", link.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

int OpenControlSocket(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) {
    std::fprintf(stderr, "vprinter: --control: path too long for a Unix socket\n");
    return -1;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      std::fprintf(stderr, "vprinter: --control: %s exists and is not a socket\n", path.c_str());
      return -1;
    }
    unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    std::fprintf(stderr, "vprinter: --control: %s: %s\n", path.c_str(), std::strerror(errno));
    close(fd);
    return -1;
  }
  SetNonBlocking(fd);
  return fd;
}

bool WritePidFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "vprinter: --pid-file: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::fprintf(f, "%d\n", static_cast<int>(getpid()));
  std::fclose(f);
  return true;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return;
    } else {
      return;
    }
  }
}

// ---- --detach: the command returns once the printer is ready, the printer runs on

// The ready signal from the background printer to the command still in the foreground.
int gReadyFd = -1;

// In the foreground: forks; returns in the background process. The foreground waits for the
// printer to be ready (0) or to give up (its status) and ends with it.
void Detach() {
  int ready[2];
  if (pipe(ready) != 0) {
    std::fprintf(stderr, "vprinter: --detach: pipe: %s\n", std::strerror(errno));
    std::exit(1);
  }
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "vprinter: --detach: fork: %s\n", std::strerror(errno));
    std::exit(1);
  }
  if (pid == 0) {
    close(ready[0]);
    setsid();  // no terminal's hang-up ends it
    gReadyFd = ready[1];
    return;
  }
  close(ready[1]);
  char c = 0;
  ssize_t n;
  while ((n = read(ready[0], &c, 1)) < 0 && errno == EINTR) {
  }
  if (n == 1) std::_Exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  std::_Exit(WIFEXITED(status) && WEXITSTATUS(status) ? WEXITSTATUS(status) : 1);
}

// Everything is in place: the pty's path goes out, and a detached printer lets its command go.
void AnnounceReady(const std::string& slave) {
  std::printf("%s\n", slave.c_str());
  std::fflush(stdout);
  if (gReadyFd < 0) return;
  // Nobody reads our stdout from now on; holding it would keep a $(...) waiting.
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    close(null);
  }
  WriteAll(gReadyFd, "r");
  close(gReadyFd);
  gReadyFd = -1;
}

// ---- running: the pty, paced output, and the control clients

struct TScheduled {
  uint8_t byte;
  int64_t dueUs;
};

struct TClient {
  int fd = -1;
  std::string input;
};

// What a control line gets back: always "ok" or "error: " first. The lists (state, faults)
// follow the "ok" line, one item a line, and an empty line ends them.
std::string ControlReply(const std::string& line, bool ok, std::string reply) {
  if (!ok) return "error: " + reply + (reply.empty() || reply.back() != '\n' ? "\n" : "");
  if (!reply.empty() && reply.back() != '\n') reply += '\n';
  const size_t from = line.find_first_not_of(" \t"), to = line.find_last_not_of(" \t");
  const std::string word = from == std::string::npos ? "" : line.substr(from, to - from + 1);
  if (word == "state" || word == "faults") return "ok\n" + reply + "\n";
  if (reply.empty()) return "ok\n";
  return reply.rfind("ok", 0) == 0 ? reply : "ok " + reply;
}

class TServer {
 public:
  TServer(const TOptions& o, vp::TVirtualPrinter& printer, int master, int listener,
          const std::string& slave);
  ~TServer();
  void Run();

 private:
  void Verbose(const char* dir, const uint8_t* data, size_t n) const;
  void Schedule(int64_t fromUs);
  void Feed(const uint8_t* data, size_t n);
  void SendDue();
  void ReadLine();
  void DrainOpens();
  void Accept();
  void Serve(TClient& c);

  const TOptions& o_;
  vp::TVirtualPrinter& printer_;
  const int master_;
  const int listener_;
  int64_t byteUs_ = 0;
  std::deque<TScheduled> out_;
  int64_t lineFreeUs_ = 0;  // when the line is free for the next output byte
  int64_t inputEndUs_ = 0;  // when the input read so far has finished arriving
  bool hostAway_ = false;   // no slave open: reads give EIO and poll reports HUP at once
  int opens_ = -1;          // inotify: a host opening the slave
  std::vector<TClient> clients_;
};

TServer::TServer(const TOptions& o, vp::TVirtualPrinter& printer, int master, int listener,
                 const std::string& slave)
    : o_(o), printer_(printer), master_(master), listener_(listener) {
  byteUs_ = o.baud ? (10LL * 1000000 + o.baud - 1) / o.baud : 0;
  // A host opening the slave shows as an open event on its node: a returning host is
  // answered at once, not at the next probe of the line. Without it, probe every 2 ms.
  opens_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (opens_ >= 0 && inotify_add_watch(opens_, slave.c_str(), IN_OPEN) < 0) {
    close(opens_);
    opens_ = -1;
  }
}

TServer::~TServer() {
  for (TClient& c : clients_) close(c.fd);
  if (opens_ >= 0) close(opens_);
}

void TServer::Verbose(const char* dir, const uint8_t* data, size_t n) const {
  if (o_.verbose) std::fprintf(stderr, "vprinter: %s %s\n", dir, vp::Hex(data, n).c_str());
}

// The printer's output, its first byte timed from `fromUs`, the others each after the last.
void TServer::Schedule(int64_t fromUs) {
  vp::TOutput item;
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
  Schedule(inputEndUs_);
}

void TServer::SendDue() {
  const int64_t now = NowUs();
  if (out_.empty() || out_.front().dueUs > now || hostAway_) return;
  std::vector<uint8_t> due;
  for (const TScheduled& s : out_) {
    if (s.dueUs > now) break;
    due.push_back(s.byte);
  }
  const ssize_t n = write(master_, due.data(), due.size());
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
    const ssize_t n = read(master_, buf, sizeof buf);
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
    std::string reply;
    const bool ok = printer_.Control(line, reply);
    Schedule(NowUs());  // bytes a control line put on the line (emit)
    reply = ControlReply(line, ok, reply);
    if (o_.verbose) std::fprintf(stderr, "vprinter: control '%s': %s", line.c_str(), reply.c_str());
    WriteAll(c.fd, reply);
  }
}

void TServer::Run() {
  while (!gStop) {
    SendDue();
    // To the microsecond: at 19200 baud a byte takes 521 us, and a wait rounded up to whole
    // milliseconds would make every paced reply late.
    int64_t timeoutUs = 100000;
    if (!out_.empty()) timeoutUs = std::clamp<int64_t>(out_.front().dueUs - NowUs(), 0, 100000);
    if (hostAway_) timeoutUs = opens_ >= 0 ? 100000 : 2000;
    const timespec timeout{0, static_cast<long>(timeoutUs * 1000)};

    std::vector<pollfd> fds;
    if (!hostAway_) fds.push_back({master_, POLLIN, 0});
    if (hostAway_ && opens_ >= 0) fds.push_back({opens_, POLLIN, 0});
    const size_t listenerIndex = fds.size();
    if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
    const size_t clientsIndex = fds.size();
    for (const TClient& c : clients_) fds.push_back({c.fd, POLLIN, 0});
    const int ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (ready < 0 && errno != EINTR) break;
    if (hostAway_ && opens_ >= 0) DrainOpens();

    if (hostAway_ || (ready > 0 && fds[0].revents)) ReadLine();
    if (ready <= 0) continue;
    if (listener_ >= 0 && fds[listenerIndex].revents) Accept();
    for (size_t i = 0; i < clients_.size() && clientsIndex + i < fds.size(); ++i) {
      if (fds[clientsIndex + i].revents) Serve(clients_[i]);
    }
    std::erase_if(clients_, [](const TClient& c) { return c.fd < 0; });
  }
}

void WriteState(const std::string& path, const vp::TVirtualPrinter& printer) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "vprinter: --state: %s: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  std::fputs(printer.DescribeState().c_str(), f);
  std::fclose(f);
}

// A printer started in our place may have taken the link or the pid file over: those stay.
bool StillOurs(const std::string& path, const std::string& content) {
  char buf[PATH_MAX];
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  std::string text;
  if (S_ISLNK(st.st_mode)) {
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    if (n > 0) text.assign(buf, static_cast<size_t>(n));
  } else if (FILE* f = std::fopen(path.c_str(), "r")) {
    text.assign(buf, std::fread(buf, 1, sizeof buf, f));
    std::fclose(f);
    while (!text.empty() && text.back() == '\n') text.pop_back();
  }
  return text == content;
}

// What is made on the way up and undone on the way out.
struct TResources {
  const TOptions& o;
  int master = -1;
  int listener = -1;
  std::string slave = {};
  bool linked = false;
  bool pidWritten = false;
  FILE* tape = nullptr;

  ~TResources() {
    if (listener >= 0) {
      close(listener);
      unlink(o.control.c_str());
    }
    if (linked && StillOurs(o.link, slave)) unlink(o.link.c_str());
    if (pidWritten && StillOurs(o.pidFile, std::to_string(getpid()))) unlink(o.pidFile.c_str());
    if (tape && tape != stdout) std::fclose(tape);
    if (master >= 0) close(master);
  }
};

void HandleSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// Sets up the pty, the link, the socket, then serves; the exit status.
int Serve(const TOptions& o) {
  vp::TVirtualPrinter printer(PrinterConfig(o));
  if (o.serialGiven) printer.SetSerialNumber(vp::Utf8ToPrinterText(o.serial));
  const int64_t startUs = NowUs();
  printer.SetTimeSource([startUs] { return static_cast<uint64_t>((NowUs() - startUs) / 1000); });

  TResources r{o};
  if (!OpenTape(o, printer, r.tape)) return 1;
  if (!o.events.empty() && !vp::AttachEventLog(printer, o.events, r.tape)) return 1;
  if ((r.master = OpenPty(r.slave)) < 0) return 1;
  const std::string& slave = r.slave;
  if (!o.link.empty() && !(r.linked = MakeLink(o.link, slave))) return 1;
  if (!o.control.empty() && (r.listener = OpenControlSocket(o.control)) < 0) return 1;
  if (!o.pidFile.empty() && !(r.pidWritten = WritePidFile(o.pidFile))) return 1;
  HandleSignals();

  AnnounceReady(slave);
  // Only now: a document left open prints on the tape, and with --tape - the path must be the
  // first line. Nothing is read from the pty before the loop, so no host can come in between.
  if (o.shiftOpen) printer.OpenShift();
  if (o.receiptOpen) printer.OpenReceipt(vp::TReceiptKind::Sale);
  if (o.nonFiscalOpen) printer.OpenNonFiscal();
  for (const std::string& f : o.faults) printer.AddFault(f);

  // Timers fire when asked, not up to 50 us later: the pacing depends on it.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  TServer(o, printer, r.master, r.listener, slave).Run();
  if (!o.state.empty()) WriteState(o.state, printer);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  if (!ParseOptions(argc, argv, o)) {
    Usage(stderr);
    return 2;
  }
  if (o.help) {
    Usage(stdout);
    return 0;
  }
  if (o.detach) Detach();
  return Serve(o);
}
