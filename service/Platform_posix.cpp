#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

void EndReadingOfConnections(int port, const std::function<bool(const std::string&, int)>& keep) {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return;
  const int own = dirfd(fds);
  while (const dirent* entry = readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    struct stat st {};
    if (*end || fd == own || fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
      continue;
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
      continue;  // not connected: not a client's connection
    int localPort = -1;
    if (local.ss_family == AF_INET)
      localPort = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    else if (local.ss_family == AF_INET6)
      localPort = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    if (localPort != port) continue;
    // The peer written as the HTTP library writes it in its requests.
    char host[NI_MAXHOST], service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), peerSize, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0 ||
        keep(host, std::atoi(service)))
      continue;
    shutdown(static_cast<int>(fd), SHUT_RD);
  }
  closedir(fds);
}

}  // namespace kovrad
