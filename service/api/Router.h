// Requests to their handlers by method and path; 405 with Allow where the path is known for
// another method, 404 otherwise. A GET's query may hold only the parameters its route takes,
// each once: anything else is 400, named, so a misspelt parameter is never silently ignored.
#pragma once

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "http/Message.h"

namespace kovrad {

class TRouter {
 public:
  using TRoute = std::function<void(const http::TRequest&, http::TResponse&, const std::smatch&)>;

  // params: the query parameters a GET to this route takes.
  void Add(std::string method, const std::string& pattern, TRoute handler,
           std::vector<std::string> params = {});
  // A route takes this method and path (HEAD goes where GET goes).
  bool Routed(const http::TRequest& req) const;
  void Dispatch(const http::TRequest& req, http::TResponse& res) const;
  // The routes, by index: the contract's check finds each of them among its paths.
  size_t Count() const { return routes_.size(); }
  // The index of the route that takes this method and path, or Count().
  size_t Find(const std::string& method, const std::string& path) const;

 private:
  struct TEntry {
    std::string method;
    std::regex pattern;
    TRoute handler;
    std::vector<std::string> params;
  };
  static bool QueryTaken(const TEntry& route, const http::TRequest& req, http::TResponse& res);
  std::vector<TEntry> routes_;
};

}  // namespace kovrad
