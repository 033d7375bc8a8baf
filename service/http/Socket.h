// The few socket operations the server needs, over POSIX sockets or Winsock: one file per
// system implements them. Every socket here is non-blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kovrad::http {

using TSocket = intptr_t;
constexpr TSocket kNoSocket = -1;

// What one call of Receive or Send did.
enum class TIo { Done, WouldBlock, Closed, Failed };

// Winsock wants starting once per process; nothing elsewhere. False with the reason.
bool StartSockets(std::string& error);

// A listening socket on host:port (a name or a numeric address; port 0 picks a free one).
TSocket ListenOn(const std::string& host, int port, int& boundPort, std::string& error);

// A connection to host:port, from the local address `from` when it is not empty (a client's
// side: tools and tests). Connected, then non-blocking.
TSocket ConnectTo(const std::string& host, int port, const std::string& from, std::string& error);

// A connection waiting on the listener, or kNoSocket when none is; its peer's numeric address.
TSocket AcceptOne(TSocket listener, std::string& address, int& port);

// Reads what is there, at most n bytes; `got` is set on Done.
TIo Receive(TSocket s, char* data, size_t n, size_t& got);
// Writes as much as the socket takes, at most n bytes; `sent` is set on Done.
TIo Send(TSocket s, const char* data, size_t n, size_t& sent);

// The peer has closed or reset the connection (bytes it sent and nobody read yet aside).
bool PeerGone(TSocket s);

// No more bytes from this side; the peer reads the end once it has read the answer.
void ShutdownSending(TSocket s);
void CloseSocket(TSocket s);

struct TPollItem {
  TSocket socket = kNoSocket;
  bool read = true;  // else: wait until writable
  bool ready = false;
};

// Waits until one item is ready or timeoutMs has passed (negative: no limit). False on a
// failure of the wait itself.
bool Poll(std::vector<TPollItem>& items, int timeoutMs);

// Wakes a thread waiting in Poll from another thread: its socket becomes readable.
class TWakeup {
 public:
  TWakeup();
  ~TWakeup();
  TWakeup(const TWakeup&) = delete;
  TWakeup& operator=(const TWakeup&) = delete;

  bool Ok() const { return read_ != kNoSocket; }
  TSocket Socket() const { return read_; }
  void Signal();
  void Drain();

 private:
  TSocket read_ = kNoSocket;
  TSocket write_ = kNoSocket;
};

}  // namespace kovrad::http
