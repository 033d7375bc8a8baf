// kovrad's HTTP/1.1 server. One thread waits in poll on the listener and on every connection
// that is not inside a request: it reads each request in full (head and body, within their
// limits and deadlines) while the connection costs no thread, and only then hands it to a
// worker thread that runs the handler and writes the answer. So slow, silent or idle clients
// hold no thread and no CPU, and a request's thread may wait as long as its printer prints.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "http/Message.h"

namespace kovrad::http {

struct TServerSettings {
  std::string host = "127.0.0.1";
  int port = 8631;                    // 0: a free one
  size_t maxHeaderBytes = 64 * 1024;  // request line and headers: 431 beyond
  size_t maxBodyBytes = 1024 * 1024;  // 413 beyond, refused before it is read when it says so
  std::chrono::milliseconds headerTime{5000};  // from a request's first byte to its empty line
  std::chrono::milliseconds bodyTime{60000};   // from there to the body's last byte
  std::chrono::milliseconds idleTime{30000};   // a kept-alive connection without a request
  std::chrono::milliseconds writeTime{30000};  // a client that reads nothing of its answer
  size_t maxConnections = 512;                 // in all: refused at once beyond
  size_t maxConnectionsPerClient = 128;        // from one address
  // Proxies whose X-Forwarded-For names the client: their own connections are not capped per
  // address, the requests they forward are, by the client each names.
  std::vector<std::string> trustedProxies;
  size_t maxWorkers = 64;  // requests being handled at once
};

// What the server has done, for tests and benchmarks.
struct TServerCounters {
  uint64_t wakeups = 0;  // returns from poll
  uint64_t accepted = 0;
  uint64_t refused = 0;  // connections over a cap
  uint64_t requests = 0;
  size_t open = 0;  // connections now
};

class TServer {
 public:
  TServer(THandler handler, TServerSettings settings);
  ~TServer();
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  // Binds the listening socket. False with the reason.
  bool Listen(std::string& error);
  int Port() const;

  // Serves until Stop: then the listener and every connection between requests are closed at
  // once, the requests being handled still write their answers (streams end), and Serve
  // returns once they have.
  void Serve();
  // From any thread, any time (before Serve too: Serve then returns at once).
  void Stop();

  TServerCounters Counters() const;

 private:
  class TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace kovrad::http
