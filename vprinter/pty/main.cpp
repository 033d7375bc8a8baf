// vprinter: the virtual KOVRA-T5 on a pseudo-terminal. Prints the slave's path as its first
// line on stdout once it is ready, then answers whoever opens that path until SIGTERM/SIGINT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
  uint32_t baud = 0;
  std::vector<std::string> faults;
  std::string control;
  std::string tape;
  std::string events;
  std::string state;
  std::string serial;
  bool serialGiven = false;
  bool buffered = false;
  bool receiptOpen = false;
  bool nonFiscalOpen = false;
  bool shiftOpen = false;
  bool notFiscalised = false;
  bool noDisplay = false;
  long pswReport = 0;
  long pswCashier = 0;
  std::string date;
  long ackDelay = 0, replyDelay = 0, synInterval = 100, printMs = 0;
  bool verbose = false;
};

void Usage(FILE* to) {
  std::fprintf(
      to,
      "usage: vprinter [options]\n"
      "  --link PATH           also make PATH a symlink to the pty slave\n"
      "  --baud N              pace the output at N baud, 10 bits a byte (default: no pacing)\n"
      "  --fault TEXT          inject a fault; may be repeated (syntax below)\n"
      "  --control PATH        Unix socket taking control lines: fault texts, power-off,\n"
      "                        power-on, paper-out, paper-in, clear-faults, faults, state\n"
      "  --tape PATH           write the paper tape there as UTF-8 ('-' for stdout)\n"
      "  --events PATH         append tape lines, display changes and drawer openings there\n"
      "  --state PATH          write the printer's state there on exit\n"
      "  --serial TEXT         serial number (19 characters)\n"
      "  --date 'YYYY-MM-DD hh:mm:ss'  the printer's clock (default: local time)\n"
      "  --buffered            start in buffered receipt mode\n"
      "  --receipt-open        start with a sale receipt open\n"
      "  --nonfiscal-open      start with a non-fiscal document open\n"
      "  --shift-open          start with a shift open\n"
      "  --not-fiscalised      a printer not yet fiscalised\n"
      "  --no-display          no customer display connected\n"
      "  --psw-report N        report password, 0..65535 (default 0)\n"
      "  --psw-cashier N       cashier password, 0..65535 (default 0)\n"
      "  --ack-delay MS        delay before ACK (default 0)\n"
      "  --reply-delay MS      delay before the reply (default 0)\n"
      "  --syn-interval MS     time between SYN bytes (default 100)\n"
      "  --print-ms MS         printing time per tape line, sent as SYN (default 0)\n"
      "  --verbose             log the link traffic to stderr\n"
      "  --help                this text\n"
      "faults:\n%s",
      vp::FaultSyntaxHelp());
}

bool ParseLong(const std::string& text, long lo, long hi, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (errno || *end || v < lo || v > hi) return false;
  value = v;
  return true;
}

// False with a message on stderr when the command line is not usable.
bool ParseOptions(int argc, char** argv, TOptions& o, bool& help) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        hasValue = true;
      }
    }
    const auto need = [&](std::string& into) {
      if (hasValue) {
        into = value;
        return true;
      }
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vprinter: %s needs a value\n", arg.c_str());
        return false;
      }
      into = argv[++i];
      return true;
    };
    const auto number = [&](long lo, long hi, long& into) {
      std::string text;
      if (!need(text)) return false;
      if (!ParseLong(text, lo, hi, into)) {
        std::fprintf(stderr, "vprinter: %s: '%s' is not a number from %ld to %ld\n", arg.c_str(),
                     text.c_str(), lo, hi);
        return false;
      }
      return true;
    };
    const auto flag = [&](bool& into) {
      if (hasValue) {
        std::fprintf(stderr, "vprinter: %s takes no value\n", arg.c_str());
        return false;
      }
      into = true;
      return true;
    };
    bool ok = true;
    if (arg == "--help" || arg == "-h") {
      help = true;
      return true;
    } else if (arg == "--link") {
      ok = need(o.link);
    } else if (arg == "--baud") {
      long baud = 0;
      ok = number(0, 4000000, baud);
      o.baud = static_cast<uint32_t>(baud);
    } else if (arg == "--fault") {
      std::string text, error;
      ok = need(text);
      if (ok && !vp::ParseFault(text, &error)) {
        std::fprintf(stderr, "vprinter: --fault: %s\n", error.c_str());
        ok = false;
      }
      if (ok) o.faults.push_back(text);
    } else if (arg == "--control") {
      ok = need(o.control);
    } else if (arg == "--tape") {
      ok = need(o.tape);
    } else if (arg == "--events") {
      ok = need(o.events);
    } else if (arg == "--state") {
      ok = need(o.state);
    } else if (arg == "--serial") {
      ok = need(o.serial);
      o.serialGiven = true;
    } else if (arg == "--date") {
      ok = need(o.date);
      if (ok && !vp::ParseDateTime(o.date)) {
        std::fprintf(stderr, "vprinter: --date: '%s' is not YYYY-MM-DD[ hh:mm[:ss]]\n",
                     o.date.c_str());
        ok = false;
      }
    } else if (arg == "--buffered") {
      ok = flag(o.buffered);
    } else if (arg == "--receipt-open") {
      ok = flag(o.receiptOpen);
    } else if (arg == "--nonfiscal-open") {
      ok = flag(o.nonFiscalOpen);
    } else if (arg == "--shift-open") {
      ok = flag(o.shiftOpen);
    } else if (arg == "--not-fiscalised") {
      ok = flag(o.notFiscalised);
    } else if (arg == "--no-display") {
      ok = flag(o.noDisplay);
    } else if (arg == "--verbose") {
      ok = flag(o.verbose);
    } else if (arg == "--psw-report") {
      ok = number(0, 65535, o.pswReport);
    } else if (arg == "--psw-cashier") {
      ok = number(0, 65535, o.pswCashier);
    } else if (arg == "--ack-delay") {
      ok = number(0, 600000, o.ackDelay);
    } else if (arg == "--reply-delay") {
      ok = number(0, 600000, o.replyDelay);
    } else if (arg == "--syn-interval") {
      ok = number(1, 600000, o.synInterval);
    } else if (arg == "--print-ms") {
      ok = number(0, 600000, o.printMs);
    } else {
      std::fprintf(stderr, "vprinter: unknown option '%s'\n", argv[i]);
      ok = false;
    }
    if (!ok) return false;
  }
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

struct TClient {
  int fd = -1;
  std::string input;
};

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

struct TScheduled {
  uint8_t byte;
  int64_t dueUs;
};

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  bool help = false;
  if (!ParseOptions(argc, argv, o, help)) {
    Usage(stderr);
    return 2;
  }
  if (help) {
    Usage(stdout);
    return 0;
  }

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
  vp::TVirtualPrinter printer(config);
  if (o.serialGiven) printer.SetSerialNumber(vp::Utf8ToPrinterText(o.serial));
  const int64_t startUs = NowUs();
  printer.SetTimeSource([startUs] { return static_cast<uint64_t>((NowUs() - startUs) / 1000); });

  FILE* tape = nullptr;
  if (o.tape == "-") {
    tape = stdout;
  } else if (!o.tape.empty()) {
    tape = std::fopen(o.tape.c_str(), "a");
    if (!tape) {
      std::fprintf(stderr, "vprinter: --tape: %s: %s\n", o.tape.c_str(), std::strerror(errno));
      return 1;
    }
  }
  std::function<void(const std::string&)> tapeSink;
  if (tape) {
    tapeSink = [tape](const std::string& line) {
      std::fputs(line.c_str(), tape);
      std::fputc('\n', tape);
      std::fflush(tape);
    };
    printer.SetTapeSink(tapeSink);
  }
  std::string eventsError;
  if (!o.events.empty() && !vp::AttachEventLog(printer, o.events, tapeSink, eventsError)) {
    std::fprintf(stderr, "vprinter: --events: %s\n", eventsError.c_str());
    return 1;
  }

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "vprinter: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  const char* slaveName = ptsname(master);
  if (!slaveName) {
    std::fprintf(stderr, "vprinter: ptsname: %s\n", std::strerror(errno));
    return 1;
  }
  const std::string slave = slaveName;
  // Raw from the start: a cooked pty would echo the host's frames back to it.
  if (!SetRaw(master))
    std::fprintf(stderr, "vprinter: cannot set raw mode: %s\n", std::strerror(errno));
  SetNonBlocking(master);

  bool linked = false;
  if (!o.link.empty()) {
    struct stat st {};
    if (lstat(o.link.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        std::fprintf(stderr, "vprinter: --link: %s exists and is not a symlink\n", o.link.c_str());
        return 1;
      }
      unlink(o.link.c_str());
    }
    if (symlink(slave.c_str(), o.link.c_str()) != 0) {
      std::fprintf(stderr, "vprinter: --link: %s: %s\n", o.link.c_str(), std::strerror(errno));
      return 1;
    }
    linked = true;
  }
  int listener = -1;
  if (!o.control.empty()) {
    listener = OpenControlSocket(o.control);
    if (listener < 0) {
      if (linked) unlink(o.link.c_str());
      return 1;
    }
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::printf("%s\n", slave.c_str());
  std::fflush(stdout);
  // Only now: a document left open prints on the tape, and with --tape - the path must be the
  // first line. Nothing is read from the pty before the loop, so no host can come in between.
  if (o.shiftOpen) printer.OpenShift();
  if (o.receiptOpen) printer.OpenReceipt(vp::TReceiptKind::Sale);
  if (o.nonFiscalOpen) printer.OpenNonFiscal();
  for (const std::string& f : o.faults) printer.AddFault(f);

  // Timers fire when asked, not up to 50 us later: the pacing depends on it.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const int64_t byteUs = o.baud ? (10LL * 1000000 + o.baud - 1) / o.baud : 0;
  std::deque<TScheduled> out;
  int64_t lineFreeUs = 0;  // when the line is free for the next output byte
  int64_t inputEndUs = 0;  // when the input read so far has finished arriving
  bool hostAway = false;   // no slave open: reads give EIO and poll reports HUP at once
  std::vector<TClient> clients;

  const auto verboseHex = [&](const char* dir, const uint8_t* data, size_t n) {
    if (o.verbose) std::fprintf(stderr, "vprinter: %s %s\n", dir, vp::Hex(data, n).c_str());
  };

  const auto feed = [&](const uint8_t* data, size_t n) {
    const int64_t now = NowUs();
    verboseHex("<-", data, n);
    inputEndUs = std::max(now, inputEndUs) + static_cast<int64_t>(n) * byteUs;
    printer.Write(data, n);
    vp::TOutput item;
    bool first = true;
    while (printer.NextOutput(item)) {
      const int64_t delay = static_cast<int64_t>(item.delayMs) * 1000;
      const int64_t start = first ? std::max(inputEndUs + delay, lineFreeUs) : lineFreeUs + delay;
      first = false;
      lineFreeUs = start + byteUs;
      // A byte has arrived when its last bit has: at the end of its time on the line.
      out.push_back({item.byte, lineFreeUs});
    }
  };

  uint8_t buf[4096];
  while (!gStop) {
    // Send what is due.
    const int64_t now = NowUs();
    if (!out.empty() && out.front().dueUs <= now && !hostAway) {
      std::vector<uint8_t> due;
      for (const TScheduled& s : out) {
        if (s.dueUs > now) break;
        due.push_back(s.byte);
      }
      const ssize_t n = write(master, due.data(), due.size());
      if (n > 0) {
        verboseHex("->", due.data(), static_cast<size_t>(n));
        out.erase(out.begin(), out.begin() + n);
      } else if (n < 0 && errno == EIO) {
        out.clear();
      }
    }

    // To the microsecond: at 19200 baud a byte takes 521 us, and a wait rounded up to whole
    // milliseconds would make every paced reply late.
    int64_t timeoutUs = 100000;
    if (!out.empty()) timeoutUs = std::clamp<int64_t>(out.front().dueUs - NowUs(), 0, 100000);
    if (hostAway) timeoutUs = 50000;
    const timespec timeout{0, static_cast<long>(timeoutUs * 1000)};

    std::vector<pollfd> fds;
    if (!hostAway) fds.push_back({master, POLLIN, 0});
    const size_t listenerIndex = fds.size();
    if (listener >= 0) fds.push_back({listener, POLLIN, 0});
    const size_t clientsIndex = fds.size();
    for (const TClient& c : clients) fds.push_back({c.fd, POLLIN, 0});
    const int ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (ready < 0 && errno != EINTR) break;

    // The pty: read when readable, and while the host is away probe with a read now and then
    // (a poll on a master without a slave returns at once, so polling it would spin).
    if (hostAway || (ready > 0 && fds[0].revents)) {
      for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
          // The line's settings survive a host going away; the new host sets its own, and
          // setting raw mode again here could undo them (VMIN, VTIME).
          hostAway = false;
          feed(buf, static_cast<size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
          hostAway = false;  // a host has the slave open (again)
        } else if (!hostAway) {
          // EIO: the last slave descriptor closed. What was on its way is lost with the line.
          hostAway = true;
          out.clear();
          printer.Reset();
        }
        break;
      }
    }

    if (ready > 0 && listener >= 0 && fds[listenerIndex].revents) {
      const int c = accept(listener, nullptr, nullptr);
      if (c >= 0) {
        SetNonBlocking(c);
        clients.push_back({c, {}});
      }
    }
    if (ready > 0) {
      for (size_t i = 0; i < clients.size() && clientsIndex + i < fds.size(); ++i) {
        if (!fds[clientsIndex + i].revents) continue;
        TClient& c = clients[i];
        const ssize_t n = read(c.fd, buf, sizeof buf);
        if (n <= 0) {
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          close(c.fd);
          c.fd = -1;
          continue;
        }
        c.input.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        size_t nl;
        while ((nl = c.input.find('\n')) != std::string::npos) {
          const std::string line = c.input.substr(0, nl);
          c.input.erase(0, nl + 1);
          std::string reply;
          const bool ok = printer.Control(line, reply);
          if (!reply.empty() && reply.back() != '\n') reply += '\n';
          if (ok && reply.empty()) reply = "ok\n";
          if (!ok) reply = "error: " + reply;
          if (o.verbose)
            std::fprintf(stderr, "vprinter: control '%s': %s", line.c_str(), reply.c_str());
          WriteAll(c.fd, reply);
        }
      }
      std::vector<TClient> open;
      for (TClient& c : clients)
        if (c.fd >= 0) open.push_back(std::move(c));
      clients.swap(open);
    }
  }

  for (TClient& c : clients) close(c.fd);
  if (listener >= 0) {
    close(listener);
    unlink(o.control.c_str());
  }
  if (linked) unlink(o.link.c_str());
  if (!o.state.empty()) {
    FILE* f = std::fopen(o.state.c_str(), "w");
    if (f) {
      std::fputs(printer.DescribeState().c_str(), f);
      std::fclose(f);
    } else {
      std::fprintf(stderr, "vprinter: --state: %s: %s\n", o.state.c_str(), std::strerror(errno));
    }
  }
  if (tape && tape != stdout) std::fclose(tape);
  close(master);
  return 0;
}
