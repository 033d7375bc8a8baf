// Talking to the vprinter executable in a test: the process, the line, the control socket.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "vprinter/core/Framing.h"

namespace vp::test {

// The printer process with its stdout on a pipe; stopped with SIGTERM when the test ends.
class TPrinterProcess {
 public:
  explicit TPrinterProcess(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv{const_cast<char*>(VPRINTER_EXE)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VPRINTER_EXE, argv.data());
      _exit(127);
    }
    close(out[1]);
    stdout_ = out[0];
  }
  ~TPrinterProcess() {
    if (pid_ > 0 && !stopped_) Stop();
    if (stdout_ >= 0) close(stdout_);
  }
  // The first line of its stdout, or empty after the time-out.
  std::string FirstLine(int timeoutMs = 5000) {
    std::string line;
    char c;
    while (true) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0 || read(stdout_, &c, 1) != 1) return {};
      if (c == '\n') return line;
      line += c;
    }
  }
  // Its exit status once it ends by itself, or -1.
  int Wait() {
    stopped_ = true;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // SIGTERM; the exit status, or -1.
  int Stop() {
    stopped_ = true;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  bool stopped_ = false;
};

inline int OpenLine(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetispeed(&t, B19200);
  cfsetospeed(&t, B19200);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// Sends the frame and reads until the reply's DLE ETX (or the time-out).
inline TBytes Exchange(int fd, const TBytes& frame, int timeoutMs = 3000) {
  EXPECT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  TBytes got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    uint8_t buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) continue;
    got.insert(got.end(), buf, buf + n);
    if (got.size() == 1 && got[0] == ctl::NAK) break;
    if (got.size() >= 4 && got[got.size() - 2] == ctl::DLE && got.back() == ctl::ETX) break;
  }
  return got;
}

// The answer to a control line: its first line, or with list the whole answer up to the
// empty line that ends a list (3 s at most).
inline std::string ControlAnswer(const std::string& path, const std::string& line, bool list) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "connect failed";
  }
  const std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return "write failed";
  std::string reply;
  char c;
  pollfd p{fd, POLLIN, 0};
  while ((list ? reply.find("\n\n") == std::string::npos : reply.find('\n') == std::string::npos) &&
         poll(&p, 1, 3000) > 0 && read(fd, &c, 1) == 1)
    reply += c;
  close(fd);
  if (!list && !reply.empty() && reply.back() == '\n') reply.pop_back();
  return reply;
}

inline std::string ControlList(const std::string& path, const std::string& line) {
  return ControlAnswer(path, line, true);
}

inline std::string Control(const std::string& path, const std::string& line) {
  return ControlAnswer(path, line, false);
}

}  // namespace vp::test
