// The web console's part of the answers: its files, asked for before the API's routes, which
// keep everything under /v1/.
#pragma once

#include "http/Message.h"

namespace kovrad {

// True when the request is for one of the console's files (GET or HEAD) and has been answered.
bool ServeConsole(const http::TRequest& req, http::TResponse& res);

}  // namespace kovrad
