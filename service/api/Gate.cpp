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

bool Refuse(http::TResponse& res, int status, const std::string& what,
            nlohmann::json extra = nlohmann::json::object()) {
  res.close = true;
  Error(res, status, what, std::move(extra));
  return true;
}

// False when the origin is refused; an allowed one gets the CORS headers.
bool CheckOrigin(TService& s, const http::TRequest& req, http::TResponse& res) {
  const std::string origin = req.headers.Get("Origin");
  if (origin.empty()) return true;
  bool listed = false;
  for (const std::string& o : s.options.allowOrigins) listed = listed || o == origin;
  // The console served by kovrad itself calls from kovrad's own origin (https:// through a
  // TLS proxy that passes the Host on).
  const std::string host = req.headers.Get("Host");
  const bool own = origin == "http://" + host || origin == "https://" + host;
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
    // A page of the internet calling kovrad on this machine: the browser asks first whether
    // a private address takes it. Only an allowed origin is told yes.
    if (req.method == "OPTIONS" &&
        http::SameName(req.headers.Get("Access-Control-Request-Private-Network"), "true"))
      res.headers.Set("Access-Control-Allow-Private-Network", "true");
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

// The token, and a role that may do what the route asks. The token's name goes on the answer
// for the journal and the access log; the token itself never leaves this check.
bool CheckRole(TService& s, const http::TRequest& req, http::TResponse& res, bool routed) {
  const TRole needed = RoleFor(req.method, req.path, routed);
  if (!s.tokens.On() || needed == TRole::Open) return true;
  const TToken* token = Presented(s, req);
  if (!token) {
    res.headers.Set("WWW-Authenticate", "Bearer");
    Refuse(res, 401,
           req.headers.Has("Authorization") ? "the token is not valid"
                                            : "an Authorization: Bearer token is required");
    return false;
  }
  res.tokenName = token->name;
  if (token->role >= needed) return true;
  Refuse(res, 403,
         std::string("this request needs a ") + RoleName(needed) + "'s token; " + token->name +
             " is a " + RoleName(token->role) + "'s",
         {{"role", RoleName(needed)}});
  return false;
}

}  // namespace

bool Gate(TService& s, const http::TRequest& req, http::TResponse& res, bool routed) {
  // A request read just as the stop began is not started.
  if (s.stopping) return Refuse(res, 503, "kovrad is stopping");
  // Without a token only programs on this machine can reach kovrad, and a web page could
  // still reach it by a name of its own that resolves here (DNS rebinding): the Host must
  // be a loopback name then.
  const std::string host = req.headers.Get("Host");
  if (!s.tokens.On() && !LoopbackHost(host))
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
  return !CheckRole(s, req, res, routed);
}

const TToken* Presented(const TService& s, const http::TRequest& req) {
  const std::string header = req.headers.Get("Authorization");
  const std::string prefix = "Bearer ";
  if (header.rfind(prefix, 0) != 0) return nullptr;
  return s.tokens.Match(header.substr(prefix.size()));
}

}  // namespace kovrad
