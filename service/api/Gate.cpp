#include "api/Gate.h"

#include "Kinds.h"
#include "api/Answers.h"

namespace kovrad {

namespace {

// "localhost", "127.0.0.1", "[::1]", with or without a port.
bool LoopbackHost(const std::string& host) {
  std::string name = host;
  if (!name.empty() && name.front() == '[') {
    name = name.substr(1, name.find(']') == std::string::npos ? 0 : name.find(']') - 1);
  } else if (const size_t colon = name.find(':'); colon != std::string::npos) {
    name.resize(colon);
  }
  return IsLoopback(name);
}

bool Refuse(http::TResponse& res, int status, const std::string& what) {
  res.close = true;
  Error(res, status, what);
  return true;
}

// False when the origin is refused; an allowed one gets the CORS headers.
bool CheckOrigin(TService& s, const http::TRequest& req, http::TResponse& res) {
  const std::string origin = req.headers.Get("Origin");
  if (origin.empty()) return true;
  bool listed = false;
  for (const std::string& o : s.options.allowOrigins) listed = listed || o == origin;
  // The console served by kovrad itself calls from kovrad's own origin.
  const bool own = origin == "http://" + req.headers.Get("Host");
  if (!listed && !own) return false;
  if (listed) {
    res.headers.Set("Access-Control-Allow-Origin", origin);
    res.headers.Set("Vary", "Origin");
    res.headers.Set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.headers.Set("Access-Control-Allow-Headers",
                    "Authorization, Content-Type, Idempotency-Key, Last-Event-ID");
    res.headers.Set("Access-Control-Max-Age", "600");
    // What the console and other pages read of an answer beyond its body.
    res.headers.Set("Access-Control-Expose-Headers", "X-Tape-Size, WWW-Authenticate, Allow");
  }
  return true;
}

// A POST that a web page can send to any address without asking first (no preflight): no
// header of kovrad's own, and no body or one of the form types. The Origin check alone stands
// between such a request and the drawer or the printer, and a browser may send it with
// "Origin: null" or without an Origin at all (Sec-Fetch-Site still says where it came from).
bool SimpleCrossRequest(const http::TRequest& req) {
  if (req.method != "POST") return false;
  const std::string site = req.headers.Get("Sec-Fetch-Site");
  const bool fromPage =
      req.headers.Has("Origin") || (!site.empty() && site != "same-origin" && site != "none");
  if (!fromPage) return false;  // a program, as curl: nothing a page could make it do
  if (req.headers.Has("Idempotency-Key") || req.headers.Has("Authorization")) return false;
  std::string type;
  MediaType(req.headers.Get("Content-Type"), type);
  return type.empty() || type == "text/plain" || type == "application/x-www-form-urlencoded" ||
         type == "multipart/form-data";
}

bool CheckToken(TService& s, const http::TRequest& req, http::TResponse& res) {
  // The metrics say as much of the shop as the API: behind the same token.
  if (s.token.empty() || (req.path.rfind("/v1/", 0) != 0 && req.path != "/metrics")) return true;
  const std::string header = req.headers.Get("Authorization");
  const std::string prefix = "Bearer ";
  if (header.rfind(prefix, 0) == 0 && SameToken(header.substr(prefix.size()), s.token)) return true;
  res.headers.Set("WWW-Authenticate", "Bearer");
  Refuse(res, 401,
         header.empty() ? "an Authorization: Bearer token is required" : "the token is not valid");
  return false;
}

}  // namespace

bool Gate(TService& s, const http::TRequest& req, http::TResponse& res) {
  // A request read just as the stop began is not started.
  if (s.stopping) return Refuse(res, 503, "kovrad is stopping");
  // Without a token only programs on this machine can reach kovrad, and a web page could
  // still reach it by a name of its own that resolves here (DNS rebinding): the Host must
  // be a loopback name then.
  const std::string host = req.headers.Get("Host");
  if (s.token.empty() && !LoopbackHost(host))
    return Refuse(res, 403, "requests for the host " + host + " are not served");
  if (!CheckOrigin(s, req, res))
    return Refuse(res, 403,
                  "requests from the origin " + req.headers.Get("Origin") + " are not allowed");
  if (req.method == "OPTIONS") {
    res.status = 204;
    return true;
  }
  if (SimpleCrossRequest(req))
    return Refuse(res, 403,
                  "a request from a web page must say its Content-Type (application/json) or "
                  "carry an Idempotency-Key");
  return !CheckToken(s, req, res);
}

bool SameToken(const std::string& presented, const std::string& expected) {
  // Every byte of the longer one is looked at, whatever matches.
  const size_t n = std::max(presented.size(), expected.size());
  unsigned char diff = presented.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char a = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    diff = static_cast<unsigned char>(diff | (a ^ b));
  }
  return diff == 0;
}

}  // namespace kovrad
