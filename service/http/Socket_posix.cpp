/*
 * Implements the socket operations with POSIX calls, carrying descriptors in TSocket and reducing
 * errno to the few results callers act on. ListenOn and ConnectTo do their set-up while the socket
 * still blocks and hand it out only once it is non-blocking; AcceptOne has the kernel create it
 * that way. From then on Receive and Send do not wait: they report WouldBlock, and the caller
 * waits in Poll, which another thread can end through a TWakeup's pipe.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "http/Socket.h"

namespace kovrad::http {

namespace {

int Fd(TSocket s) {
  return static_cast<int>(s);
}

// F_SETFL replaces the whole set of status flags, so the current ones are read first and
// O_NONBLOCK is added to them. FD_CLOEXEC keeps the descriptor from leaking into programs this
// process executes.
void NonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

bool StartSockets(std::string&) {
  return true;
}

TSocket ListenOn(const std::string& host, int port, int& boundPort, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc =
          getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
      rc != 0) {
    error = std::string("cannot resolve ") + host + ": " + gai_strerror(rc);
    return kNoSocket;
  }
  int fd = -1;
  // Takes the first resolved address that both binds and listens. Setting fd back to -1 after a
  // failure is what lets the loop go on to the next address.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    // Has to come before bind: it lets a restarted server take its port again while old
    // connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
      error = std::strerror(errno);
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return kNoSocket;
  NonBlocking(fd);
  // With port 0 the system picks the port in bind, so the real one is read back from the socket.
  // sockaddr_storage has room for either family, and ss_family tells which layout holds the port.
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
  boundPort = local.ss_family == AF_INET6
                  ? ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port)
                  : ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
  return fd;
}

TSocket ConnectTo(const std::string& host, int port, const std::string& from, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *to = nullptr, *local = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &to) != 0 ||
      (!from.empty() && getaddrinfo(from.c_str(), "0", &hints, &local) != 0)) {
    if (to) freeaddrinfo(to);
    error = "cannot resolve " + host + " or " + from;
    return kNoSocket;
  }
  // Uses the first address of each list. The local address was resolved with port 0, so bind fixes
  // the source address and leaves the source port to the system. connect runs before NonBlocking,
  // so it returns with a finished result and not with EINPROGRESS.
  int fd = socket(to->ai_family, SOCK_STREAM, 0);
  if (fd < 0 || (local && bind(fd, local->ai_addr, local->ai_addrlen) != 0) ||
      connect(fd, to->ai_addr, to->ai_addrlen) != 0) {
    // Read before close, which may overwrite errno.
    error = std::strerror(errno);
    if (fd >= 0) close(fd);
    fd = -1;
  }
  freeaddrinfo(to);
  if (local) freeaddrinfo(local);
  if (fd < 0) return kNoSocket;
  NonBlocking(fd);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

TSocket AcceptOne(TSocket listener, std::string& address, int& port) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  int fd;
  // A connection that was aborted while queued, or a signal, must not look like an empty queue, so
  // the next one is tried. EAGAIN, when nothing waits, ends the loop and gives kNoSocket.
  do {
    fd = accept4(Fd(listener), reinterpret_cast<sockaddr*>(&peer), &size,
                 SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
  if (fd < 0) return kNoSocket;
  // An answer goes out at once, not after the client's delayed acknowledgement.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  char host[NI_MAXHOST] = "", service[NI_MAXSERV] = "0";
  getnameinfo(reinterpret_cast<sockaddr*>(&peer), size, host, sizeof host, service, sizeof service,
              NI_NUMERICHOST | NI_NUMERICSERV);
  address = host;
  port = std::atoi(service);
  return fd;
}

TIo Receive(TSocket s, char* data, size_t n, size_t& got) {
  for (;;) {
    const ssize_t r = recv(Fd(s), data, n, 0);
    if (r > 0) {
      got = static_cast<size_t>(r);
      return TIo::Done;
    }
    // Zero means the peer ended its stream, provided n is above 0: a read of zero bytes would look
    // the same.
    if (r == 0) return TIo::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return TIo::WouldBlock;
    return errno == ECONNRESET ? TIo::Closed : TIo::Failed;
  }
}

TIo Send(TSocket s, const char* data, size_t n, size_t& sent) {
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed raises SIGPIPE, which by
    // default ends the process; with it the call fails with EPIPE. A partial write is Done with
    // sent below n, and the caller goes on from there.
    const ssize_t r = send(Fd(s), data, n, MSG_NOSIGNAL);
    if (r >= 0) {
      sent = static_cast<size_t>(r);
      return TIo::Done;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return TIo::WouldBlock;
    return errno == EPIPE || errno == ECONNRESET ? TIo::Closed : TIo::Failed;
  }
}

bool PeerGone(TSocket s) {
  // The timeout of 0 makes this a look, not a wait. POLLRDHUP shows that the peer has stopped
  // sending even while bytes before that end are still unread.
  pollfd fd{Fd(s), POLLIN | POLLRDHUP, 0};
  if (poll(&fd, 1, 0) <= 0) return false;
  if (fd.revents & (POLLHUP | POLLERR | POLLRDHUP)) return true;
  char byte;
  // MSG_PEEK leaves the byte in place for the next Receive. A result of 1 means unread data, 0 the
  // end of the stream.
  const ssize_t r = recv(Fd(s), &byte, 1, MSG_PEEK);
  return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void ShutdownSending(TSocket s) {
  shutdown(Fd(s), SHUT_WR);
}

void CloseSocket(TSocket s) {
  if (s != kNoSocket) close(Fd(s));
}

bool Poll(std::vector<TPollItem>& items, int timeoutMs) {
  std::vector<pollfd> fds(items.size());
  for (size_t i = 0; i < items.size(); ++i)
    fds[i] = {Fd(items[i].socket), static_cast<short>(items[i].read ? POLLIN : POLLOUT), 0};
  int n;
  do {
    n = poll(fds.data(), fds.size(), timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  // A hang-up or an error is ready too: the next read or write says which.
  for (size_t i = 0; i < items.size(); ++i) items[i].ready = fds[i].revents != 0;
  return true;
}

TWakeup::TWakeup() {
  int fds[2];
  // On failure both ends stay kNoSocket, so Ok is false and the destructor closes nothing.
  if (pipe(fds) != 0) return;
  NonBlocking(fds[0]);
  NonBlocking(fds[1]);
  read_ = fds[0];
  write_ = fds[1];
}

TWakeup::~TWakeup() {
  CloseSocket(read_);
  CloseSocket(write_);
}

void TWakeup::Signal() {
  const char byte = 1;
  // A full pipe already wakes the reader.
  [[maybe_unused]] const ssize_t ignored = write(Fd(write_), &byte, 1);
}

void TWakeup::Drain() {
  char bytes[256];
  // Reads until the non-blocking pipe is empty; a byte left behind would make the next Poll return
  // at once. Several signals thus merge into one wake-up.
  while (read(Fd(read_), bytes, sizeof bytes) > 0) {
  }
}

}  // namespace kovrad::http
