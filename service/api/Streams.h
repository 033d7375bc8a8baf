// A virtual printer's live view as Server-Sent Events, and its paper tape.
#pragma once

#include <atomic>

#include "Printer.h"
#include "http/Message.h"

namespace kovrad {

struct TEventStreams {
  static constexpr int kPerPrinter = 8;
  std::atomic<int> open{0};
};

// The events after Last-Event-ID (or the display as it stands, then what comes), until the
// client goes or kovrad stops.
void ServeEvents(const http::TRequest& req, http::TResponse& res, TPrinter& p,
                 TEventStreams& streams, int printers, const std::atomic<bool>& stopping);

// The tape from a byte offset (?from=), with its whole size in X-Tape-Size.
void ServeTape(const http::TRequest& req, http::TResponse& res, TPrinter& p);

}  // namespace kovrad
