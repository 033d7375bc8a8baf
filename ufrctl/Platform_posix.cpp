#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Platform.h"
#include "vprinter/core/TFault.h"
#include "vprinter/launch/TVPrinterProcess.h"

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

// ---- the port

std::string PortProblem(const std::string& port) {
  struct stat st {};
  if (stat(port.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return "no such file: check the name (ls -l /dev/ttyUSB* /dev/ttyS*; dmesg | tail)";
    return std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return "a folder, not a serial line";
  if (!S_ISCHR(st.st_mode)) return "not a serial line: a file, not a device";
  const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) {
      return "no permission: add the user to the group that owns it, usually dialout "
             "(sudo adduser $USER dialout), then log in again";
    }
    if (errno == EBUSY)
      return "in use by another program: close it (another till program, a "
             "terminal, a second ufrctl)";
    return std::strerror(errno);
  }
  std::string problem;
  if (!isatty(fd)) {
    problem = "not a serial line: a device, but no terminal line";
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    problem =
        "in use by another program: close it (another till program, a terminal, a "
        "second ufrctl)";
  }
  close(fd);
  return problem;
}

// ---- the virtual printer

struct TSimulator::TImpl {
  vp::TVPrinterProcess process;
};

namespace {

// What the signal handler needs, kept where it can reach it without allocating.
volatile sig_atomic_t gSimPid = -1;
char gSimDir[PATH_MAX];
char gSimTape[PATH_MAX];
char gSimState[PATH_MAX];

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

void StopSimulatorAndShowTape() {
  const pid_t pid = gSimPid;
  if (pid <= 0) return;
  gSimPid = -1;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  WriteText(1, "---- paper tape (interrupted) ----\n");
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
  rmdir(gSimDir);
}

// Only async-signal-safe calls from here on.
void OnInterrupt(int sig) {
  const char* note = InterruptNote();
  WriteText(2, "\n");
  WriteText(2, *note ? note : "ufrctl: interrupted (Ctrl-C).\n");
  StopSimulatorAndShowTape();
  signal(sig, SIG_DFL);
  raise(sig);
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

TSimulator::TSimulator() : impl_(std::make_unique<TImpl>()) {}

TSimulator::~TSimulator() {
  Stop();
}

bool TSimulator::Start(const std::string& program, const std::vector<std::string>& faults,
                       std::string& error) {
  std::vector<std::string> args;
  for (const std::string& f : faults) args.insert(args.end(), {"--fault", f});
  if (!impl_->process.Start(program, args, {}, error)) {
    if (access(program.c_str(), X_OK) != 0) error += " (build it, or give --vprinter PATH)";
    return false;
  }
  CopyPath(gSimDir, impl_->process.Dir());
  CopyPath(gSimTape, impl_->process.TapePath());
  CopyPath(gSimState, impl_->process.StatePath());
  gSimPid = impl_->process.Pid();
  return true;
}

std::string TSimulator::Device() const {
  return impl_->process.Device();
}

bool TSimulator::Control(const std::string& line, std::string& answer) {
  return impl_->process.Control(line, answer);
}

void TSimulator::Stop() {
  gSimPid = -1;
  impl_->process.Stop();
}

std::string TSimulator::Tape() const {
  return impl_->process.Tape();
}

std::string TSimulator::State() const {
  return impl_->process.State();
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
