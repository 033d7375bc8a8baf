// The checks every request passes before it is handled: kovrad not stopping, a loopback
// Host where no token is set (DNS rebinding), an allowed Origin (CORS and preflights), and
// the token on /v1/.
#pragma once

#include <string>

#include "Service.h"
#include "http/Message.h"

namespace kovrad {

// True when the gate has answered the request itself; otherwise it may have added headers
// (CORS) to the answer and the request goes on.
bool Gate(TService& s, const http::TRequest& req, http::TResponse& res);

// Constant-time comparison of a presented token with the configured one.
bool SameToken(const std::string& presented, const std::string& expected);

}  // namespace kovrad
