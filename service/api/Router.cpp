#include "api/Router.h"

#include "api/Answers.h"

namespace kovrad {

namespace {

bool Takes(const std::string& routeMethod, const std::string& method) {
  return routeMethod == method || (method == "HEAD" && routeMethod == "GET");
}

}  // namespace

void TRouter::Add(std::string method, const std::string& pattern, TRoute handler) {
  routes_.push_back({std::move(method), std::regex(pattern), std::move(handler)});
}

bool TRouter::Routed(const http::TRequest& req) const {
  for (const TEntry& r : routes_)
    if (Takes(r.method, req.method) && std::regex_match(req.path, r.pattern)) return true;
  return false;
}

size_t TRouter::Find(const std::string& method, const std::string& path) const {
  for (size_t i = 0; i < routes_.size(); ++i)
    if (routes_[i].method == method && std::regex_match(path, routes_[i].pattern)) return i;
  return routes_.size();
}

void TRouter::Dispatch(const http::TRequest& req, http::TResponse& res) const {
  std::string allow;
  for (const TEntry& r : routes_) {
    std::smatch m;
    if (!std::regex_match(req.path, m, r.pattern)) continue;
    if (Takes(r.method, req.method)) return r.handler(req, res, m);
    if (allow.find(r.method) == std::string::npos) allow += (allow.empty() ? "" : ", ") + r.method;
  }
  if (allow.empty()) return Error(res, 404, "no such path: " + req.path);
  res.headers.Set("Allow", allow);
  Error(res, 405, req.method + " is not allowed here; use " + allow);
}

}  // namespace kovrad
