/*
 * Sends a request to the first route, in the order added, whose pattern and method both fit.
 * Dispatch answers the rest itself: 404 when no pattern fits the path, 405 when only the method is
 * wrong, and 400 through QueryTaken for a bad query. Routes must all be added before requests are
 * served, since nothing locks the list.
 */
#include "api/Router.h"

#include <algorithm>

#include "api/Answers.h"

namespace kovrad {

namespace {

bool Takes(const std::string& routeMethod, const std::string& method) {
  return routeMethod == method || (method == "HEAD" && routeMethod == "GET");
}

std::string Listed(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

void TRouter::Add(std::string method, const std::string& pattern, TRoute handler,
                  std::vector<std::string> params) {
  // The pattern is compiled here, so a malformed one throws at Add and not during a request.
  routes_.push_back(
      {std::move(method), std::regex(pattern), std::move(handler), std::move(params)});
}

bool TRouter::QueryTaken(const TEntry& route, const http::TRequest& req, http::TResponse& res) {
  // Other methods' query parameters are not checked at all.
  if (req.method != "GET" && req.method != "HEAD") return true;
  std::vector<std::string> unknown, twice, seen;
  for (const auto& [name, value] : req.query) {
    const auto& taken = route.params;
    if (std::find(taken.begin(), taken.end(), name) == taken.end()) {
      if (std::find(unknown.begin(), unknown.end(), name) == unknown.end()) unknown.push_back(name);
    } else if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      twice.push_back(name);
    } else {
      seen.push_back(name);
    }
  }
  // Unknown names are reported first and each once; of the repeated ones only the first is named.
  if (!unknown.empty()) {
    Error(res, 400,
          std::string(unknown.size() == 1 ? "an unknown query parameter: "
                                          : "unknown query parameters: ") +
              Listed(unknown) +
              (route.params.empty() ? " (this path takes none)"
                                    : " (this path takes " + Listed(route.params) + ")"));
    return false;
  }
  if (!twice.empty()) {
    Error(res, 400, "a query parameter given twice: " + twice.front());
    return false;
  }
  return true;
}

bool TRouter::Routed(const http::TRequest& req) const {
  for (const TEntry& r : routes_)
    if (Takes(r.method, req.method) && std::regex_match(req.path, r.pattern)) return true;
  return false;
}

// Unlike Dispatch, does not take HEAD for GET. No match gives routes_.size(), so check before
// indexing.
size_t TRouter::Find(const std::string& method, const std::string& path) const {
  for (size_t i = 0; i < routes_.size(); ++i)
    if (routes_[i].method == method && std::regex_match(path, routes_[i].pattern)) return i;
  return routes_.size();
}

void TRouter::Dispatch(const http::TRequest& req, http::TResponse& res) const {
  std::string allow;
  for (const TEntry& r : routes_) {
    // Its groups point into req.path, so a handler may use them only while the request lives.
    std::smatch m;
    if (!std::regex_match(req.path, m, r.pattern)) continue;
    if (Takes(r.method, req.method)) {
      // Ends here even when the query was refused, as QueryTaken has then written the answer.
      if (QueryTaken(r, req, res)) r.handler(req, res, m);
      return;
    }
    // Two patterns can fit one path; a method already listed is not repeated.
    if (allow.find(r.method) == std::string::npos) allow += (allow.empty() ? "" : ", ") + r.method;
  }
  if (allow.empty()) return Error(res, 404, "no such path: " + req.path);
  res.headers.Set("Allow", allow);
  Error(res, 405, req.method + " is not allowed here; use " + allow);
}

}  // namespace kovrad
