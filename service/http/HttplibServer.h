// kovrad's handlers served on cpp-httplib: requests and answers converted to and from
// http::TRequest and http::TResponse, the body read here within its limit, and nothing of
// kovrad's own behaviour.
#pragma once

#include <functional>
#include <string>

#include "http/Message.h"
#include "httplib.h"

namespace kovrad::http {

struct THandlers {
  // Before the body is read; true when it has answered.
  std::function<bool(const TRequest&, TResponse&)> gate;
  // Whether a route takes the request: otherwise its body is left unread.
  std::function<bool(const TRequest&)> routed;
  THandler handle;
  // What the server refused by itself, as the handlers answer it.
  std::function<void(TResponse&, int status, const std::string& what)> refused;
  // After an answer has been written.
  std::function<void(const std::string& address, int port)> answered;
};

class THttplibServer {
 public:
  static constexpr size_t kMaxBody = 1024 * 1024;

  explicit THttplibServer(THandlers handlers);
  // For what is served by the library itself (the console's files), before Serve.
  httplib::Server& Native() { return server_; }
  // Registers the handlers; call once, after anything mounted on Native.
  void Serve();

  // The port bound (port 0: one picked), or -1.
  int Bind(const std::string& host, int port);
  void Listen() { server_.listen_after_bind(); }
  void Stop() { server_.stop(); }

 private:
  void Answer(const httplib::Request& req, httplib::Response& res, const std::string& body);
  bool ReadBody(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader, std::string& body);
  void Refuse(httplib::Response& res, int status, const std::string& what);

  THandlers handlers_;
  httplib::Server server_;
};

}  // namespace kovrad::http
