#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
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
#include <cstring>
#include <filesystem>
#include <thread>

#include "Platform.h"
#include "vprinter/core/TFault.h"

namespace ufrctl {

const char* const kDefaultLibraryName = "libkovrat5.so";
const char* const kInstalledLibrary = KOVRA_INSTALLED_LIBRARY;

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

void PrepareConsole() {}

std::string ExecutableDir() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec).string();
  return self.parent_path().string();
}

std::string AbsolutePath(const std::string& pathUtf8) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(pathUtf8, ec);
  if (ec) return pathUtf8;
  return absolute.lexically_normal().string();
}

bool FileExists(const std::string& pathUtf8) {
  std::error_code ec;
  return std::filesystem::is_regular_file(pathUtf8, ec);
}

std::FILE* OpenForReading(const std::string& pathUtf8, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(pathUtf8, ec)) {
    error = "is a folder, not a file";
    return nullptr;
  }
  std::FILE* f = std::fopen(pathUtf8.c_str(), "rb");
  if (!f) error = std::strerror(errno);
  return f;
}

TModule::~TModule() {
  if (handle_) dlclose(handle_);
}

bool TModule::Open(const std::string& pathUtf8, std::string& error) {
  handle_ = dlopen(pathUtf8.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* reason = dlerror();
    error = reason ? reason : "cannot be loaded";
    return false;
  }
  return true;
}

void* TModule::Symbol(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

// ---- the virtual printer

namespace {

// What the signal handler needs, kept where it can reach it without allocating.
volatile sig_atomic_t gSimPid = -1;
char gSimDir[PATH_MAX];
char gSimTape[PATH_MAX];
char gSimState[PATH_MAX];
char gSimControl[PATH_MAX];

void CopyPath(char (&to)[PATH_MAX], const std::string& from) {
  std::snprintf(to, sizeof to, "%s", from.c_str());
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void WriteText(int fd, const char* text) {
  WriteAll(fd, text, std::strlen(text));
}

// Only async-signal-safe calls from here on.
void OnInterrupt(int sig) {
  const pid_t pid = gSimPid;
  if (pid > 0) {
    gSimPid = -1;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    WriteText(1, "\n---- paper tape (interrupted) ----\n");
    const int fd = open(gSimTape, O_RDONLY);
    if (fd >= 0) {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) WriteAll(1, buf, static_cast<size_t>(n));
      close(fd);
    }
    WriteText(1, "---- end of tape ----\n");
    unlink(gSimTape);
    unlink(gSimState);
    unlink(gSimControl);
    rmdir(gSimDir);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string ReadText(const std::string& path) {
  std::string error;
  return ReadWholeFile(path, error).value_or("");
}

}  // namespace

bool TSimulator::Supported(std::string&) {
  return true;
}

bool TSimulator::CheckFault(const std::string& text, std::string& error) {
  return vp::ParseFault(text, &error).has_value();
}

std::string TSimulator::FaultHelp() {
  return vp::FaultSyntaxHelp();
}

TSimulator::~TSimulator() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool TSimulator::Start(const std::string& program, const std::vector<std::string>& faults,
                       std::string& error) {
  if (access(program.c_str(), X_OK) != 0) {
    error = program + ": " + std::strerror(errno) + " (build it, or give --vprinter PATH)";
    return false;
  }
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "ufrctl-sim-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
    return false;
  }
  dir_ = pattern;
  tape_ = dir_ + "/tape.txt";
  state_ = dir_ + "/state.txt";
  control_ = dir_ + "/control";
  CopyPath(gSimDir, dir_);
  CopyPath(gSimTape, tape_);
  CopyPath(gSimState, state_);
  CopyPath(gSimControl, control_);

  std::vector<std::string> args{program, "--tape", tape_, "--state", state_, "--control", control_};
  for (const std::string& f : faults) {
    args.push_back("--fault");
    args.push_back(f);
  }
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
    // Should ufrctl die without cleaning up, the printer goes with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "ufrctl: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  pid_ = pid;
  gSimPid = pid;
  close(out[1]);

  // The printer's first line is its pty, written once it is ready.
  std::string line;
  bool gotLine = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!gotLine && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    const ssize_t n = read(out[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') {
      gotLine = true;
    } else {
      line += c;
    }
  }
  close(out[0]);
  if (!gotLine || line.empty()) {
    Stop();
    error = "the virtual printer did not start (see its message above)";
    return false;
  }
  device_ = line;
  for (int i = 0; i < 400 && !std::filesystem::exists(control_, ec); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool TSimulator::Control(const std::string& line, std::string& answer) {
  answer.clear();
  sockaddr_un addr{};
  if (control_.empty() || control_.size() >= sizeof addr.sun_path) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, control_.c_str(), control_.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return false;
  }
  const std::string text = line + "\n";
  WriteAll(fd, text.data(), text.size());
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
  close(fd);
  return answer.rfind("error", 0) != 0;
}

void TSimulator::Stop() {
  if (pid_ <= 0) return;
  const pid_t pid = static_cast<pid_t>(pid_);
  gSimPid = -1;
  pid_ = -1;
  kill(pid, SIGTERM);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::string TSimulator::Tape() const {
  return tape_.empty() ? "" : ReadText(tape_);
}

std::string TSimulator::State() const {
  return state_.empty() ? "" : ReadText(state_);
}

void InstallInterruptHandler(TSimulator*) {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace ufrctl
