// The web console's part of the answers. The console's own file defines ServeConsole; the
// build falls back to NoConsole.cpp (GET / answers 404) while there is none. It is asked
// before the API's routes, which keep everything under /v1/.
#pragma once

#include "http/Message.h"

namespace kovrad {

// True when the request is for one of the console's files (GET or HEAD) and has been answered.
bool ServeConsole(const http::TRequest& req, http::TResponse& res);

}  // namespace kovrad
