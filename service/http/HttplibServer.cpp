#include "http/HttplibServer.h"

namespace kovrad::http {

namespace {

TRequest Convert(const httplib::Request& req) {
  TRequest r;
  r.method = req.method;
  r.target = req.target;
  r.path = req.path;
  for (const auto& [name, value] : req.params) r.query.emplace_back(name, value);
  for (const auto& [name, value] : req.headers) r.headers.Add(name, value);
  r.remoteAddr = req.remote_addr;
  r.remotePort = req.remote_port;
  return r;
}

// The request as the handlers see it, converted once. The gate runs first for every request
// and converts it afresh; the routing and the handler of that request follow on the same
// thread and take the same conversion.
thread_local const httplib::Request* tConvertedFrom = nullptr;
thread_local TRequest tConverted;

TRequest& Fresh(const httplib::Request& req) {
  tConverted = Convert(req);
  tConvertedFrom = &req;
  return tConverted;
}

TRequest& Converted(const httplib::Request& req) {
  return tConvertedFrom == &req ? tConverted : Fresh(req);
}

class THttplibSink final : public TSink {
 public:
  explicit THttplibSink(httplib::DataSink& sink) : sink_(sink) {}
  bool Write(std::string_view bytes) override { return sink_.write(bytes.data(), bytes.size()); }
  bool Writable() const override { return sink_.is_writable(); }

 private:
  httplib::DataSink& sink_;
};

void Apply(const TResponse& from, httplib::Response& to) {
  to.status = from.status;
  for (const auto& [name, value] : from.headers.items) to.set_header(name, value);
  if (from.close) to.set_header("Connection", "close");
  if (from.stream) {
    auto stream = from.stream;
    auto done = from.done;
    to.set_chunked_content_provider(
        from.contentType,
        [stream](size_t, httplib::DataSink& sink) {
          THttplibSink out(sink);
          if (stream(out)) return true;
          sink.done();
          return false;
        },
        [done](bool) {
          if (done) done();
        });
  } else if (!from.contentType.empty() || !from.body.empty()) {
    to.set_content(from.body, from.contentType);
  }
}

}  // namespace

THttplibServer::THttplibServer(THandlers handlers) : handlers_(std::move(handlers)) {}

void THttplibServer::Refuse(httplib::Response& res, int status, const std::string& what) {
  TResponse out;
  handlers_.refused(out, status, what);
  out.close = true;
  Apply(out, res);
}

void THttplibServer::Answer(const httplib::Request& req, httplib::Response& res,
                            const std::string& body) {
  TRequest& r = Converted(req);
  r.body = body;
  TResponse out;
  handlers_.handle(r, out);
  Apply(out, res);
}

// The body, read here rather than by the library so that one over the limit is refused
// before it is read whole, however it is sent. A request with neither a length nor chunks
// has no body.
bool THttplibServer::ReadBody(const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader, std::string& body) {
  const bool chunked =
      req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
  if (!chunked && !req.has_header("Content-Length")) return true;
  if (!chunked) {
    const std::string length = req.get_header_value("Content-Length");
    if (length.size() > 9 || std::strtoull(length.c_str(), nullptr, 10) > kMaxBody) {
      Refuse(res, 413, "the body is over 1 MiB");
      return false;
    }
  }
  bool over = false;
  const bool read = reader([&](const char* data, size_t n) {
    if (body.size() + n > kMaxBody) {
      over = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  if (over) Refuse(res, 413, "the body is over 1 MiB");
  if (!read && !over) Refuse(res, 400, "the body could not be read");
  return read && !over;
}

void THttplibServer::Serve() {
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    TResponse out;
    const bool answered = handlers_.gate(Fresh(req), out);
    if (answered) {
      Apply(out, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    // Headers it adds (CORS) stay on whatever answer follows.
    for (const auto& [name, value] : out.headers.items) res.set_header(name, value);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
    handlers_.answered(req.remote_addr, req.remote_port);
  });
  server_.set_error_handler([this](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    const char* what = res.status == 413   ? "the body is over 1 MiB"
                       : res.status == 404 ? "no such path"
                       : res.status == 400 ? "the request is not valid HTTP"
                                           : "the request failed";
    TResponse out;
    handlers_.refused(out, res.status, what);
    Apply(out, res);
  });
  server_.Get(
      ".*", [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res, ""); });
  // A request no route takes is answered without its body being read, and the connection
  // closes after the answer.
  const auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) {
    if (!handlers_.routed(Converted(req))) {
      res.set_header("Connection", "close");
      return Answer(req, res, "");
    }
    std::string body;
    if (ReadBody(req, res, reader, body)) Answer(req, res, body);
  };
  server_.Post(".*", withBody);
  server_.Put(".*", withBody);
  server_.Delete(".*", withBody);
  server_.Patch(".*", withBody);
}

int THttplibServer::Bind(const std::string& host, int port) {
  if (port == 0) return server_.bind_to_any_port(host);
  return server_.bind_to_port(host, port) ? port : -1;
}

}  // namespace kovrad::http
