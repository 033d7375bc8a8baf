/*
 * Runs the virtual printer as a child process and talks to it from outside. Start builds the
 * command line, forks, and takes the child's first line of output as the device name, which also
 * shows that it is up. From then on the tape and state are read from files in a folder, and each
 * Control call opens its own Unix socket connection for one line. Paths are set only for the files
 * asked for. Stop ends and reaps the child.
 */
#include "vprinter/launch/TVPrinterProcess.h"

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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vp {

namespace {

// No path, a missing file and an empty file all give an empty string.
std::string ReadText(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool MakeTempDir(std::string& dir, std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vprinter-XXXXXX";
  // mkdtemp replaces the X's inside pattern, so pattern holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) {
    error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
    return false;
  }
  dir = pattern;
  return true;
}

// In the child, between fork and exec: every signal back to its default and none blocked (a
// parent that waits for SIGTERM with sigwait blocks it, and SIGPIPE may be ignored: both would
// pass to vprinter), stdin from /dev/null, stdout to the pipe, and gone when the parent goes.
[[noreturn]] void Exec(std::vector<std::string> args, int out, int unused, pid_t parent) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The death signal covers only a parent that ends after this call; the getppid check catches one
  // that ended before it. Linux ties the signal to the thread that forked, so Start must be called
  // from a thread that outlives the printer.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(1);
  const int null = open("/dev/null", O_RDONLY);
  // If stdin was closed, open returns 0 and /dev/null is already in place.
  if (null > 0) {
    dup2(null, 0);
    close(null);
  }
  dup2(out, 1);
  close(out);
  close(unused);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
  _exit(127);
}

// The first line from `fd`, within the time given; empty when the child said nothing.
std::string FirstLine(int fd, std::chrono::milliseconds within) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // A line cut off by end of file counts as nothing said; only a newline shows that it is
    // complete.
    if (n <= 0 || c == '\n') return n <= 0 ? std::string() : line;
    line += c;
  }
  return {};
}

}  // namespace

TVPrinterProcess::~TVPrinterProcess() {
  // The child must be gone before its folder is removed, or it could still write there. A folder
  // named by the caller stays.
  Stop();
  if (ownDir_ && !keep_) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool TVPrinterProcess::PrepareFiles(const TLaunchFiles& files, std::vector<std::string>& argv,
                                    std::string& error) {
  if (!files.tape && !files.state && !files.control && !files.events) return true;
  if (files.folder.empty()) {
    if (!MakeTempDir(dir_, error)) return false;
    ownDir_ = true;
  } else {
    std::error_code ec;
    std::filesystem::create_directories(files.folder, ec);
    if (ec) {
      error = files.folder + ": " + ec.message();
      return false;
    }
    dir_ = files.folder;
  }
  const auto add = [&](bool wanted, const char* option, const char* name, std::string& path) {
    if (!wanted) return;
    path = dir_ + "/" + name;
    argv.insert(argv.end(), {option, path});
  };
  add(files.tape, "--tape", "tape.txt", tape_);
  add(files.state, "--state", "state.txt", state_);
  add(files.control, "--control", "control", control_);
  add(files.events, "--events", "events.txt", events_);
  // The comparison keeps room for the closing zero: with the 108 bytes of Linux, 107 characters is
  // the longest path. When no control socket is wanted the path is empty and passes.
  if (control_.size() >= sizeof(sockaddr_un{}.sun_path)) {
    error = dir_ + ": too long a path for the printer's control socket";
    return false;
  }
  return true;
}

bool TVPrinterProcess::Start(const std::string& program, const std::vector<std::string>& args,
                             const TLaunchFiles& files, std::string& error) {
  if (access(program.c_str(), X_OK) != 0) {
    error = program + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> argv{program};
  if (!PrepareFiles(files, argv, error)) return false;
  argv.insert(argv.end(), args.begin(), args.end());

  int out[2];
  // Close-on-exec keeps the pipe out of programs that other threads start meanwhile; a stray write
  // end would hide the child's exit from FirstLine.
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // No handler of the parent's may run in the child before Exec has put the defaults back.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) Exec(argv, out[1], out[0], parent);
  const int forkErrno = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(forkErrno);
    close(out[0]);
    close(out[1]);
    return false;
  }
  pid_ = pid;
  // The parent's write end must go, or FirstLine would see no end of file when the child dies
  // early and would wait the full 10 seconds.
  close(out[1]);
  device_ = FirstLine(out[0], std::chrono::seconds(10));
  close(out[0]);
  if (device_.empty()) {
    Stop();
    error = "the virtual printer did not start (see its message above)";
    return false;
  }
  return true;
}

void TVPrinterProcess::Stop() {
  if (pid_ <= 0) return;
  const pid_t pid = pid_;
  // Cleared first, so that a second Stop, such as the destructor's, cannot signal a pid the system
  // has since given to another process. The wait below has no time limit.
  pid_ = -1;
  kill(pid, SIGTERM);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::string TVPrinterProcess::Tape() const {
  return ReadText(tape_);
}

std::string TVPrinterProcess::State() const {
  return ReadText(state_);
}

bool TVPrinterProcess::Control(const std::string& line, std::string& answer) const {
  answer.clear();
  sockaddr_un addr{};
  if (control_.empty() || control_.size() >= sizeof addr.sun_path) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, control_.c_str(), control_.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return false;
  }
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which by default
    // would end the calling process.
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Our end of the line: the printer answers it, then closes, so the answer is all it sends.
  shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buf[512];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  // Only the start of the answer is tested. When the 5 seconds run out, whatever has arrived by
  // then is judged.
  return answer.rfind("ok", 0) == 0;
}

}  // namespace vp
