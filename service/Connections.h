// The client connections that are inside a request, by their peer's address. At a stop every
// other connection is idle between requests and is ended at once (else it would hold the stop
// for its keep-alive timeout), while these still write their answers.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "Platform.h"

namespace kovrad {

class TConnections {
 public:
  // A request has been read; false once the idle connections have been ended: it is then
  // answered that kovrad is stopping.
  bool Begin(const std::string& address, int port) {
    std::lock_guard<std::mutex> hold(lock_);
    if (ending_) return false;
    busy_.insert({address, port});
    return true;
  }

  // Its answer has been written.
  void End(const std::string& address, int port) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = busy_.find({address, port});
    if (it != busy_.end()) busy_.erase(it);
  }

  void EndIdle(int listenPort) {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
    EndReadingOfConnections(listenPort, [this](const std::string& address, int port) {
      return busy_.count({address, port}) > 0;
    });
  }

 private:
  std::mutex lock_;
  std::multiset<std::pair<std::string, int>> busy_;
  bool ending_ = false;
};

}  // namespace kovrad
