/*
 * Implements Platform.h with POSIX calls: paths, opening files, finding out why a port will not
 * open, and ending on a signal. WatchSimulator copies the virtual printer's paths and process id
 * into fixed globals; OnInterrupt works from these and from InterruptNote. On a signal the note
 * goes to stderr, the tape to stdout, and the process then ends by that same signal.
 */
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

namespace ufrctl {

void PrepareConsole() {}

std::string AbsolutePath(const std::string& pathUtf8) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(pathUtf8, ec);
  if (ec) return pathUtf8;
  // Normalises the text alone, without asking the file system: /opt/x/../a.so becomes /opt/a.so,
  // and links are not resolved.
  return absolute.lexically_normal().string();
}

bool FileExists(const std::string& pathUtf8) {
  std::error_code ec;
  return std::filesystem::is_regular_file(pathUtf8, ec);
}

std::filesystem::path FilePath(const std::string& pathUtf8) {
  return std::filesystem::path(pathUtf8);
}

std::FILE* OpenForReading(const std::string& pathUtf8, std::string& error) {
  std::error_code ec;
  // fopen can succeed on a folder and fail only at the first read, so folders are turned away here
  // with a clear reason.
  if (std::filesystem::is_directory(pathUtf8, ec)) {
    error = "is a folder, not a file";
    return nullptr;
  }
  std::FILE* f = std::fopen(pathUtf8.c_str(), "rb");
  if (!f) error = std::strerror(errno);
  return f;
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
  // O_NONBLOCK keeps the open from waiting for a carrier signal; O_NOCTTY keeps the line from
  // becoming ufrctl's controlling terminal.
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
  // Closing also drops the lock taken above, so the check leaves the line free.
  close(fd);
  return problem;
}

// ---- the virtual printer

namespace {

// What the signal handler needs, kept where it can reach it without allocating.
volatile sig_atomic_t gSimPid = -1;
char gSimDir[PATH_MAX];
char gSimTape[PATH_MAX];
char gSimState[PATH_MAX];

void CopyPath(char (&to)[PATH_MAX], const std::string& from) {
  std::snprintf(to, sizeof to, "%s", from.c_str());
}

// write may take only part of the data or be cut short by another signal; the loop goes on from
// where it stopped and gives up on a real error.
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
  // Cleared first: a second signal of another kind may break into this one and must not stop the
  // printer twice.
  gSimPid = -1;
  kill(pid, SIGTERM);
  // Waits for the printer to end before its tape is read, so that nothing more is added to it.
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
  // rmdir removes only an empty folder, hence after both files.
  rmdir(gSimDir);
}

// Only async-signal-safe calls from here on.
void OnInterrupt(int sig) {
  const char* note = InterruptNote();
  WriteText(2, "\n");
  WriteText(2, *note ? note : "ufrctl: interrupted (Ctrl-C).\n");
  StopSimulatorAndShowTape();
  // The signal is blocked while its handler runs, so the raised one takes effect with the default
  // action once the handler returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void WatchSimulator(const host::TSimPrinter* simulator) {
  if (!simulator) {
    gSimPid = -1;
    return;
  }
  CopyPath(gSimDir, simulator->Dir());
  CopyPath(gSimTape, simulator->TapePath());
  CopyPath(gSimState, simulator->StatePath());
  // Set last: a positive pid tells the handler that the paths are filled in.
  gSimPid = simulator->Pid();
}

void InstallInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace ufrctl
