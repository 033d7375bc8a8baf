/*
 * Implements the same operations over Winsock, where errors come from WSAGetLastError and waiting
 * is done by WSAPoll. ListenOn, ConnectTo and TWakeup can each be the first to touch the library,
 * so they call StartSockets themselves; the other functions take sockets that those have made.
 * Sockets are made non-blocking before they are handed out, so Receive and Send answer WouldBlock
 * and the caller goes back to Poll.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

#include "http/Socket.h"

namespace kovrad::http {

namespace {

// INVALID_SOCKET has all bits set, so cast to the signed TSocket it is -1, the same as kNoSocket,
// and the cast here turns it back.
SOCKET Handle(TSocket s) {
  return static_cast<SOCKET>(s);
}

void NonBlocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}

std::string LastError() {
  return "Winsock error " + std::to_string(WSAGetLastError());
}

}  // namespace

bool StartSockets(std::string& error) {
  // The initializer of a local static runs once even when threads race here, and later calls reuse
  // its result. WSAStartup returns its error code directly; WSAGetLastError cannot be relied on
  // before the library has started.
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) error = "Winsock did not start (" + std::to_string(started) + ")";
  return started == 0;
}

TSocket ListenOn(const std::string& host, int port, int& boundPort, std::string& error) {
  if (!StartSockets(error)) return kNoSocket;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0) {
    error = "cannot resolve " + host + ": " + LastError();
    return kNoSocket;
  }
  SOCKET s = INVALID_SOCKET;
  // Keeps the first address that binds and listens; resetting s to INVALID_SOCKET after a failure
  // moves the loop on to the next one.
  for (addrinfo* a = found; a && s == INVALID_SOCKET; a = a->ai_next) {
    s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    // Another program may not take the port over while kovrad has it.
    const BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 || listen(s, SOMAXCONN) != 0) {
      // Taken before closesocket, which can replace the last error.
      error = LastError();
      closesocket(s);
      s = INVALID_SOCKET;
    }
  }
  freeaddrinfo(found);
  if (s == INVALID_SOCKET) return kNoSocket;
  NonBlocking(s);
  // Asks the socket for its port, since a request for port 0 leaves the choice to bind.
  sockaddr_storage local{};
  int size = sizeof local;
  getsockname(s, reinterpret_cast<sockaddr*>(&local), &size);
  boundPort = local.ss_family == AF_INET6
                  ? ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port)
                  : ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
  return static_cast<TSocket>(s);
}

TSocket ConnectTo(const std::string& host, int port, const std::string& from, std::string& error) {
  if (!StartSockets(error)) return kNoSocket;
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
  SOCKET s = socket(to->ai_family, SOCK_STREAM, 0);
  // The order matters: bind first, so that the connection leaves from the given local address,
  // then connect while the socket still blocks, so that its result is final. NonBlocking follows
  // only after both.
  if (s != INVALID_SOCKET &&
      ((local && bind(s, local->ai_addr, static_cast<int>(local->ai_addrlen)) != 0) ||
       connect(s, to->ai_addr, static_cast<int>(to->ai_addrlen)) != 0)) {
    error = LastError();
    closesocket(s);
    s = INVALID_SOCKET;
  }
  freeaddrinfo(to);
  if (local) freeaddrinfo(local);
  if (s == INVALID_SOCKET) return kNoSocket;
  NonBlocking(s);
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return static_cast<TSocket>(s);
}

TSocket AcceptOne(TSocket listener, std::string& address, int& port) {
  sockaddr_storage peer{};
  int size = sizeof peer;
  SOCKET s;
  do {
    // accept overwrites size with the length of the address it stored, so each attempt starts
    // again from the full buffer.
    size = sizeof peer;
    s = accept(Handle(listener), reinterpret_cast<sockaddr*>(&peer), &size);
  } while (s == INVALID_SOCKET && WSAGetLastError() == WSAECONNRESET);
  if (s == INVALID_SOCKET) return kNoSocket;
  // accept takes no flags here, so non-blocking mode needs a call of its own.
  NonBlocking(s);
  // An answer goes out at once, not after the client's delayed acknowledgement.
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  char host[NI_MAXHOST] = "", service[NI_MAXSERV] = "0";
  // The numeric flags give the address and port as digits without a name lookup, which could hold
  // up the calling thread.
  getnameinfo(reinterpret_cast<sockaddr*>(&peer), size, host, sizeof host, service, sizeof service,
              NI_NUMERICHOST | NI_NUMERICSERV);
  address = host;
  port = std::atoi(service);
  return static_cast<TSocket>(s);
}

TIo Receive(TSocket s, char* data, size_t n, size_t& got) {
  // Winsock takes the length as an int, and a larger size_t could turn negative in the cast. The
  // shift binds before the comparison, so the cap is 1073741824 bytes: a request for 3 GiB asks
  // for 1 GiB, and got tells the caller how much came.
  const int r = recv(Handle(s), data, static_cast<int>(n > 1 << 30 ? 1 << 30 : n), 0);
  if (r > 0) {
    got = static_cast<size_t>(r);
    return TIo::Done;
  }
  if (r == 0) return TIo::Closed;
  const int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) return TIo::WouldBlock;
  return e == WSAECONNRESET || e == WSAECONNABORTED ? TIo::Closed : TIo::Failed;
}

TIo Send(TSocket s, const char* data, size_t n, size_t& sent) {
  // The same cap as in Receive. Whatever was not taken, through the cap or a full send buffer, is
  // left to the caller, who sees it in sent.
  const int r = send(Handle(s), data, static_cast<int>(n > 1 << 30 ? 1 << 30 : n), 0);
  if (r >= 0) {
    sent = static_cast<size_t>(r);
    return TIo::Done;
  }
  const int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) return TIo::WouldBlock;
  return e == WSAECONNRESET || e == WSAECONNABORTED ? TIo::Closed : TIo::Failed;
}

bool PeerGone(TSocket s) {
  WSAPOLLFD fd{Handle(s), POLLRDNORM, 0};
  if (WSAPoll(&fd, 1, 0) <= 0) return false;
  if (fd.revents & (POLLHUP | POLLERR)) return true;
  char byte;
  // Peeking tells an ended stream (0) from unread bytes (1) without taking a byte from the next
  // Receive.
  const int r = recv(Handle(s), &byte, 1, MSG_PEEK);
  return r == 0 || (r < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
}

void ShutdownSending(TSocket s) {
  shutdown(Handle(s), SD_SEND);
}

void CloseSocket(TSocket s) {
  if (s != kNoSocket) closesocket(Handle(s));
}

bool Poll(std::vector<TPollItem>& items, int timeoutMs) {
  std::vector<WSAPOLLFD> fds(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    fds[i].fd = Handle(items[i].socket);
    fds[i].events = static_cast<SHORT>(items[i].read ? POLLRDNORM : POLLWRNORM);
    fds[i].revents = 0;
  }
  if (WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs) == SOCKET_ERROR) return false;
  // WSAPoll reports hang-ups and errors without being asked for them, so a broken connection is
  // ready too, and the next Receive or Send finds out why.
  for (size_t i = 0; i < items.size(); ++i) items[i].ready = fds[i].revents != 0;
  return true;
}

// WSAPoll takes sockets only: a datagram socket that sends to itself.
TWakeup::TWakeup() {
  std::string error;
  if (!StartSockets(error)) return;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return;
  // The port stays 0 for bind to choose, and getsockname writes the chosen one back into self.
  // Connecting to that address lets Signal use plain send and makes the socket drop datagrams from
  // other senders.
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof self;
  if (bind(s, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&self), &size) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
    closesocket(s);
    return;
  }
  NonBlocking(s);
  // Both names hold one socket, which is why the destructor closes only read_.
  read_ = write_ = static_cast<TSocket>(s);
}

TWakeup::~TWakeup() {
  CloseSocket(read_);
}

void TWakeup::Signal() {
  const char byte = 1;
  send(Handle(write_), &byte, 1, 0);
}

void TWakeup::Drain() {
  char bytes[256];
  // Each recv takes one datagram, so this runs once per unread signal and stops when the
  // non-blocking call finds none.
  while (recv(Handle(read_), bytes, sizeof bytes, 0) > 0) {
  }
}

}  // namespace kovrad::http
