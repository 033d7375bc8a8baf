// GET /v1/events: every printer's state changes and every document's outcome, as
// Server-Sent Events from the service's event hub.
#pragma once

#include <atomic>

#include "Service.h"
#include "http/Message.h"

namespace kovrad {

// Makes the printers' changes and the core's outcomes events (before the printers start).
void PublishServiceEvents(TService& s);

// A stream opens with each printer as it stands (or, after Last-Event-ID, with what it
// missed), then sends each event as it comes, until the client goes or kovrad stops.
void ServeServiceEvents(const http::TRequest& req, http::TResponse& res, TService& s);

}  // namespace kovrad
