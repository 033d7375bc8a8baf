#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "SimPrinter.h"

namespace kovrad {

namespace {

// A line from fd within the time; false on silence, end or failure.
bool ReadLine(int fd, std::string& line, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  line.clear();
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

}  // namespace

TSimPrinter::~TSimPrinter() {
  Stop();
}

bool TSimPrinter::Start(const std::string& program, const std::string& folder,
                        const std::string& serial, const std::vector<std::string>& extraArgs,
                        std::string& error) {
  if (access(program.c_str(), X_OK) != 0) {
    error = program + ": " + std::strerror(errno) + " (build vprinter, or give --vprinter PATH)";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    error = folder + ": " + ec.message();
    return false;
  }
  tape_ = folder + "/tape.txt";
  events_ = folder + "/events.txt";
  control_ = folder + "/control";
  if (control_.size() >= sizeof(sockaddr_un{}.sun_path)) {
    error = folder + ": too long a path for the printer's control socket";
    return false;
  }
  std::vector<std::string> args{program,     "--tape", tape_,      "--events", events_,
                                "--control", control_, "--serial", serial};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  int out[2];
  if (pipe(out) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (pid == 0) {
    // The printer goes with kovrad, however kovrad ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    // kovrad waits for the stop signals in a thread of its own; the printer takes its own.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;
  close(out[1]);
  // Its first line is the pty, written when the link and the control socket are ready.
  std::string line;
  const bool ready = ReadLine(out[0], line, std::chrono::seconds(10));
  close(out[0]);
  if (!ready || line.empty()) {
    Stop();
    error = "the virtual printer did not start";
    return false;
  }
  device_ = line;
  return true;
}

bool TSimPrinter::Control(const std::string& line, std::string& reply) const {
  reply.clear();
  sockaddr_un addr{};
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    reply = std::strerror(errno);
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, control_.c_str(), control_.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    reply = "the virtual printer does not answer";
    close(fd);
    return false;
  }
  const std::string text = line + "\n";
  send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  // One line, and for `state` and `faults` the lines that follow it at once.
  std::string next;
  bool any = ReadLine(fd, next, std::chrono::seconds(2));
  while (any) {
    reply += next + "\n";
    any = ReadLine(fd, next, std::chrono::milliseconds(30));
  }
  close(fd);
  while (!reply.empty() && reply.back() == '\n') reply.pop_back();
  if (reply.empty()) {
    reply = "the virtual printer does not answer";
    return false;
  }
  return reply.rfind("error", 0) != 0;
}

void TSimPrinter::Stop() {
  if (pid_ <= 0) return;
  const pid_t pid = static_cast<pid_t>(pid_);
  pid_ = -1;
  kill(pid, SIGTERM);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace kovrad
