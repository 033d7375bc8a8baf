// A virtual printer's live view as Server-Sent Events, and its paper tape.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "Printer.h"
#include "http/Message.h"

namespace kovrad {

// The streams open on each printer: each has a limit of its own, so that one printer's
// watchers cannot keep another's away.
class TEventStreams {
 public:
  static constexpr int kPerPrinter = 8;
  // False when the printer has all the streams it may have.
  bool Open(const std::string& printer);
  void Close(const std::string& printer);

 private:
  std::mutex mutex_;
  std::map<std::string, int> open_;
};

// The events after Last-Event-ID (or the display as it stands, then what comes), until the
// client goes or kovrad stops.
void ServeEvents(const http::TRequest& req, http::TResponse& res, TPrinter& p,
                 TEventStreams& streams, const std::atomic<bool>& stopping);

// The tape from a byte offset (?from=), with its whole size in X-Tape-Size.
void ServeTape(const http::TRequest& req, http::TResponse& res, TPrinter& p);

}  // namespace kovrad
