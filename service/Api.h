// The HTTP API: the routes, the checks every request passes (token, origin), and the
// answers of kovrad's contract.
#pragma once

#include "Service.h"
#include "httplib.h"

namespace kovrad {

void SetUpRoutes(httplib::Server& server, TService& service);

// Constant-time comparison of a presented token with the configured one.
bool SameToken(const std::string& presented, const std::string& expected);

}  // namespace kovrad
