// The checks every request passes before it is handled: kovrad not stopping, a loopback
// Host where no token is set (DNS rebinding), an allowed Origin (CORS and preflights), and
// the token and the role its route needs.
#pragma once

#include <string>

#include "Service.h"
#include "api/Roles.h"
#include "http/Message.h"

namespace kovrad {

// True when the gate has answered the request itself; otherwise it may have added headers
// (CORS) and the token's name to the answer and the request goes on. `routed`: whether a
// route takes the request.
bool Gate(TService& s, const http::TRequest& req, http::TResponse& res, bool routed);

// The token a request carries (Authorization: Bearer), or nullptr.
const TToken* Presented(const TService& s, const http::TRequest& req);

}  // namespace kovrad
