#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "Platform.h"

namespace kovrad {

std::string MakeTemporaryFolder(const std::string& prefix, std::string& error) {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
    return "";
  }
  return pattern;
}

bool PrivateFile(const std::string& pathUtf8, std::string& why) {
  struct stat st {};
  if (::stat(pathUtf8.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return true;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  why = std::string("can be read or changed by other users (mode ") + mode +
        "): chmod 600 it (or 640, its group kovrad's own)";
  return false;
}

bool LockForLife(const std::string& pathUtf8, std::string& error) {
  const int fd = open(pathUtf8.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = pathUtf8 + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? "another kovrad is using it" : std::strerror(errno);
    close(fd);
    return false;
  }
  return true;  // the descriptor stays open, and the lock held, until the process ends
}

std::tm LocalTime(std::time_t t, long& offsetSeconds) {
  std::tm local{};
  localtime_r(&t, &local);
  offsetSeconds = local.tm_gmtoff;
  return local;
}

std::time_t UtcToTime(std::tm& utc) {
  return timegm(&utc);
}

void OnStopRequest(std::function<void()> onStop) {
  // The signals are taken by a thread of ours that waits for them: no work in a handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::thread([set, onStop] {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    onStop();
  }).detach();
}

void RequestStop() {
  // The thread of OnStopRequest takes it as it takes a signal from outside.
  kill(getpid(), SIGTERM);
}

}  // namespace kovrad
