// A request and its answer as kovrad's handlers see them, whatever server reads them off the
// socket. The server parses and checks the request in full (headers, body, limits) before a
// handler runs; a handler fills the answer and never touches the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovrad::http {

// Header names compare without regard to case, as HTTP wants.
bool SameName(std::string_view a, std::string_view b);

struct THeaders {
  std::vector<std::pair<std::string, std::string>> items;  // in arrival order

  // The first value of a header, or nullptr.
  const std::string* Find(std::string_view name) const;
  std::string Get(std::string_view name) const;  // empty when absent
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  size_t Count(std::string_view name) const;
  // Replaces every header of that name.
  void Set(std::string_view name, std::string value);
  void Add(std::string name, std::string value) {
    items.emplace_back(std::move(name), std::move(value));
  }
};

struct TRequest {
  std::string method;                                      // GET, POST, ...
  std::string target;                                      // as sent: path and query
  std::string path;                                        // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  THeaders headers;
  std::string body;  // whole; the server has bounded its size
  std::string remoteAddr;
  int remotePort = 0;

  const std::string* Param(std::string_view name) const;
  bool HasParam(std::string_view name) const { return Param(name) != nullptr; }
};

// Where a streamed answer writes. Write returns false once the client is gone.
class TSink {
 public:
  virtual ~TSink() = default;
  virtual bool Write(std::string_view bytes) = 0;
  virtual bool Writable() const = 0;
};

struct TResponse {
  int status = 200;
  THeaders headers;
  std::string contentType;  // empty: no Content-Type
  std::string body;
  // A streamed answer (Server-Sent Events, a long tape): called again and again until it
  // returns false; `done` runs once when the stream has ended, however it ended.
  std::function<bool(TSink&)> stream;
  std::function<void()> done;
  // The connection is closed after this answer.
  bool close = false;
  // The name of the token the request was let in with (empty: none), for the journal and the
  // access log; the token itself is never kept here.
  std::string tokenName;

  void SetContent(std::string text, std::string type) {
    body = std::move(text);
    contentType = std::move(type);
  }
};

using THandler = std::function<void(const TRequest&, TResponse&)>;

}  // namespace kovrad::http
