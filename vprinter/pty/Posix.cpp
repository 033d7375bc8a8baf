/*
 * Wraps the system calls the pty printer needs to be reached, to be cleaned up after and to run in
 * the background. Detach has to come before WritePidFile, because the fork gives the printer a new
 * process id, and before AnnounceReady, which signals through the pipe end that Detach leaves in
 * gReadyFd. When Detach was not used, gReadyFd stays -1 and AnnounceReady only prints the path.
 */
#include "Posix.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vp {

namespace {

bool SetRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

// The ready signal from the background printer to the command still in the foreground.
int gReadyFd = -1;

}  // namespace

int64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void SetNonBlocking(int fd) {
  // The present flags are read first because F_SETFL replaces the whole set.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int OpenPty(std::string& slave) {
  // O_NOCTTY keeps the new pty from becoming this process's controlling terminal.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "vprinter: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
    if (master >= 0) close(master);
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
  // lstat looks at the link itself, so one whose target is gone is still found and replaced; stat
  // would miss it and symlink would then fail.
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
  // Room is needed for the final zero, which the memcpy below copies too: where sun_path has 108
  // bytes, as on Linux, 107 characters is the longest path.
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
    // A socket file outlives the process that bound it, and bind fails while it is there, even
    // with nobody listening.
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
      // The descriptor may be non-blocking, so a full buffer is waited out here. If no room comes
      // within a second the call ends with the rest unsent; each further EAGAIN starts a new
      // second.
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return;
    } else {
      return;
    }
  }
}

bool StillOurs(const std::string& path, const std::string& content) {
  char buf[PATH_MAX];
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  std::string text;
  // A symlink is compared by its target, a file by its text without final newlines, so a pid file
  // holding "1234" and a newline matches "1234".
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
  // The parent must drop its own write end, or read would never see the end of the pipe when the
  // child dies before it is ready.
  close(ready[1]);
  char c = 0;
  ssize_t n;
  while ((n = read(ready[0], &c, 1)) < 0 && errno == EINTR) {
  }
  // One byte means ready. _Exit skips the stdio flush, so output buffered before the fork is not
  // written by both processes.
  if (n == 1) std::_Exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  // The pipe closed without a byte: a child that exited with 3 gives 3, while exit 0 or death by a
  // signal gives 1, since the printer never became ready.
  std::_Exit(WIFEXITED(status) && WEXITSTATUS(status) ? WEXITSTATUS(status) : 1);
}

void AnnounceReady(const std::string& slave) {
  std::printf("%s\n", slave.c_str());
  // Flushed before stdout is redirected below, or a buffered path would end up in /dev/null.
  std::fflush(stdout);
  if (gReadyFd < 0) return;
  // Nobody reads our stdout from now on; holding it would keep a $(...) waiting.
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    close(null);
  }
  // Sent last, as the foreground command exits on this byte and its caller may then use the
  // printer at once.
  WriteAll(gReadyFd, "r");
  close(gReadyFd);
  gReadyFd = -1;
}

}  // namespace vp
