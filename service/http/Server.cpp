#include "http/Server.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "WorkerPool.h"
#include "http/Parse.h"
#include "http/Socket.h"

namespace kovrad::http {

namespace {

using TClock = std::chrono::steady_clock;

// How long a refused connection's answer is given to leave before the socket is closed: the
// unread rest of the request is read and dropped meanwhile, since closing a socket with unread
// bytes resets the connection and the client might lose the answer.
constexpr std::chrono::milliseconds kLinger{2000};

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

// Answers after which a connection is not kept: the client was refused, and what it sent
// after may not be what it meant.
bool ClosingStatus(int status) {
  return status == 400 || status == 401 || status == 403 || status == 408 || status == 413 ||
         status == 431;
}

std::string JsonError(const std::string& what) {
  std::string out = "{\"error\": \"";
  for (char c : what) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out + "\"}";
}

std::string Head(int status, const THeaders& headers, const std::string& contentType,
                 const std::string& framing, bool close, bool http10) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  for (const auto& [name, value] : headers.items) {
    // The server frames the answer itself.
    if (SameName(name, "Content-Length") || SameName(name, "Transfer-Encoding") ||
        SameName(name, "Connection"))
      continue;
    // A line break from whatever a handler copied into a value would start a header of its own.
    if (name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      continue;
    out += name + ": " + value + "\r\n";
  }
  if (!contentType.empty()) out += "Content-Type: " + contentType + "\r\n";
  out += framing;
  if (close)
    out += "Connection: close\r\n";
  else if (http10)
    out += "Connection: keep-alive\r\n";
  return out + "\r\n";
}

int MsUntil(TClock::time_point t, TClock::time_point now) {
  if (t <= now) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
  return static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

// Writes all of it, waiting while the socket is full, until the deadline.
bool WriteAll(TSocket s, std::string_view data, TClock::time_point deadline) {
  while (!data.empty()) {
    size_t sent = 0;
    const TIo io = Send(s, data.data(), data.size(), sent);
    if (io == TIo::Done) {
      data.remove_prefix(sent);
      continue;
    }
    if (io != TIo::WouldBlock) return false;
    const auto now = TClock::now();
    if (now >= deadline) return false;
    std::vector<TPollItem> item{{s, false, false}};
    if (!Poll(item, MsUntil(deadline, now))) return false;
  }
  return true;
}

// What is written without waiting: for the server's own short answers from the poll thread.
void WriteNow(TSocket s, const std::string& data) {
  size_t at = 0, sent = 0;
  while (at < data.size() && Send(s, data.data() + at, data.size() - at, sent) == TIo::Done)
    at += sent;
}

struct TConnection {
  enum class TState { Idle, Head, Body, Closing };

  TSocket socket = kNoSocket;
  std::string address;
  int port = 0;
  TState state = TState::Idle;
  TClock::time_point deadline;
  std::string in;      // read and not yet taken
  bool ended = false;  // the peer sends no more
  THead head;
  TChunkedReader chunks;
  std::string body;
};

using TConnectionPtr = std::shared_ptr<TConnection>;

}  // namespace

class TServer::TImpl {
 public:
  TImpl(THandler handler, TServerSettings settings)
      : handler_(std::move(handler)), settings_(std::move(settings)), pool_(settings_.maxWorkers) {}

  ~TImpl() { CloseSocket(listener_); }

  bool Listen(std::string& error) {
    if (!StartSockets(error)) return false;
    if (!wakeup_.Ok()) {
      error = "cannot make the server's wake-up socket";
      return false;
    }
    listener_ = ListenOn(settings_.host, settings_.port, port_, error);
    return listener_ != kNoSocket;
  }

  int Port() const { return port_; }

  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wakeup_.Signal();
  }

  TServerCounters Counters() const {
    std::lock_guard<std::mutex> hold(lock_);
    TServerCounters c = counters_;
    c.open = open_;
    return c;
  }

  void Serve() {
    if (listener_ == kNoSocket) return;
    std::vector<TPollItem> items;
    std::vector<TConnectionPtr> ready;
    for (;;) {
      items.clear();
      items.push_back({wakeup_.Socket()});
      auto now = TClock::now();
      TClock::time_point next = TClock::time_point::max();
      const bool listening = now >= acceptPausedUntil_;
      // A placeholder keeps the connections' places in `items` the same.
      items.push_back({listening ? listener_ : wakeup_.Socket()});
      if (!listening) next = acceptPausedUntil_;
      for (const auto& [socket, c] : held_) {
        items.push_back({socket});
        next = std::min(next, c->deadline);
      }
      // Waits for a byte, a connection or the next deadline: an idle server does not wake.
      const int timeout = next == TClock::time_point::max() ? -1 : MsUntil(next, now);
      const bool polled = Poll(items, timeout);
      std::vector<TConnectionPtr> back;
      {
        std::lock_guard<std::mutex> hold(lock_);
        ++counters_.wakeups;
        if (stop_) break;
        back.swap(returned_);
      }
      if (!polled) continue;
      if (items[0].ready) wakeup_.Drain();
      for (TConnectionPtr& c : back) {
        held_[c->socket] = c;
        Advance(c);
      }
      if (listening && items[1].ready && AcceptAll() == 0)
        // Ready but nothing to take: out of descriptors. Listening on would spin.
        acceptPausedUntil_ = TClock::now() + std::chrono::milliseconds(100);
      ready.clear();
      for (size_t i = 2; i < items.size(); ++i) {
        const auto it = held_.find(items[i].socket);
        if (items[i].ready && it != held_.end()) ready.push_back(it->second);
      }
      for (const TConnectionPtr& c : ready) {
        ReadFrom(*c);
        Advance(c);
      }
      now = TClock::now();
      std::vector<TConnectionPtr> late;
      for (const auto& [socket, c] : held_)
        if (c->deadline <= now) late.push_back(c);
      for (const TConnectionPtr& c : late) Expire(c);
    }
    // Stopping: nothing between requests is kept; requests inside a worker finish.
    CloseSocket(listener_);
    listener_ = kNoSocket;
    std::vector<TConnectionPtr> rest;
    for (auto& [socket, c] : held_) rest.push_back(c);
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (TConnectionPtr& c : returned_) rest.push_back(c);
      returned_.clear();
    }
    held_.clear();
    for (const TConnectionPtr& c : rest) Close(*c);
    pool_.Shutdown();
  }

 private:
  // How many connections were waiting.
  size_t AcceptAll() {
    for (size_t taken = 0;; ++taken) {
      auto c = std::make_shared<TConnection>();
      c->socket = AcceptOne(listener_, c->address, c->port);
      if (c->socket == kNoSocket) return taken;
      std::string over;
      {
        std::lock_guard<std::mutex> hold(lock_);
        ++counters_.accepted;
        size_t& fromThere = perClient_[c->address];
        if (open_ >= settings_.maxConnections)
          over = "kovrad has too many connections open";
        else if (fromThere >= settings_.maxConnectionsPerClient)
          over = "too many connections from " + c->address;
        if (over.empty()) {
          ++open_;
          ++fromThere;
        } else {
          ++counters_.refused;
          if (fromThere == 0) perClient_.erase(c->address);
        }
      }
      if (!over.empty()) {
        // Refused at once: a short answer if the socket takes it, and gone.
        const std::string body = JsonError(over);
        WriteNow(c->socket,
                 Head(503, {}, "application/json",
                      "Content-Length: " + std::to_string(body.size()) + "\r\n", true, false) +
                     body);
        CloseSocket(c->socket);
        continue;
      }
      c->deadline = TClock::now() + settings_.idleTime;
      held_[c->socket] = c;
    }
  }

  // Reads what has arrived, never more than the request being read can use.
  void ReadFrom(TConnection& c) {
    char buffer[16384];
    // A client that sends without pause does not keep this thread from the others.
    for (int reads = 0; reads < 8; ++reads) {
      size_t room = sizeof buffer;
      if (c.state == TConnection::TState::Idle || c.state == TConnection::TState::Head) {
        const size_t cap = settings_.maxHeaderBytes + 4;
        room = c.in.size() >= cap ? 0 : std::min(room, cap - c.in.size());
      } else if (c.state == TConnection::TState::Body && !c.head.chunked) {
        const uint64_t want = c.head.contentLength;
        room = c.in.size() >= want ? 0 : std::min<size_t>(room, want - c.in.size());
      }
      if (room == 0) return;
      size_t got = 0;
      const TIo io = Receive(c.socket, buffer, room, got);
      if (io == TIo::WouldBlock) return;
      if (io != TIo::Done) {
        c.ended = true;
        return;
      }
      if (c.state != TConnection::TState::Closing) c.in.append(buffer, got);
      if (c.state == TConnection::TState::Body && c.head.chunked) return;  // let it decode
    }
  }

  // Takes the request as far as the bytes read allow: refused, handed to a worker, or waiting.
  void Advance(const TConnectionPtr& c) {
    using S = TConnection::TState;
    const auto now = TClock::now();
    if (c->state == S::Idle) {
      // Empty lines between requests are allowed.
      size_t skip = 0;
      while (c->in.compare(skip, 2, "\r\n") == 0) skip += 2;
      c->in.erase(0, skip);
      if (c->in.empty()) {
        if (c->ended) return Close(c);
        return;
      }
      c->state = S::Head;
      c->deadline = now + settings_.headerTime;
    }
    if (c->state == S::Head) {
      const size_t end = c->in.find("\r\n\r\n");
      if (end == std::string::npos || end + 4 > settings_.maxHeaderBytes) {
        if (c->in.size() >= settings_.maxHeaderBytes || end != std::string::npos)
          return Refuse(c, 431,
                        "the request's headers are over " +
                            std::to_string(settings_.maxHeaderBytes / 1024) + " KiB");
        if (c->ended) return Close(c);
        return;
      }
      c->head = THead();
      TRefusal refusal;
      if (!ParseHead(std::string_view(c->in).substr(0, end), settings_.maxBodyBytes, c->head,
                     refusal))
        return Refuse(c, refusal.status, refusal.message);
      c->in.erase(0, end + 4);
      c->chunks = TChunkedReader();
      c->body.clear();
      c->state = S::Body;
      c->deadline = now + settings_.bodyTime;
      if (c->head.expectContinue && (c->head.chunked || c->head.contentLength > 0) && c->in.empty())
        WriteNow(c->socket, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (c->state == S::Body) {
      if (c->head.chunked) {
        switch (c->chunks.Feed(c->in, c->body, settings_.maxBodyBytes, settings_.maxHeaderBytes)) {
          case TChunkedReader::TStep::Bad:
            return Refuse(c, 400, "the request is not valid HTTP: a bad chunk");
          case TChunkedReader::TStep::TooBig:
            return Refuse(c, 413, "the body is over " + BodyLimitText());
          case TChunkedReader::TStep::More:
            if (c->ended) return Close(c);
            return;
          case TChunkedReader::TStep::Done: break;
        }
      } else {
        const size_t length = static_cast<size_t>(c->head.contentLength);
        if (c->in.size() < length) {
          if (c->ended) return Close(c);
          return;
        }
        c->body.assign(c->in, 0, length);
        c->in.erase(0, length);
      }
      return Dispatch(c);
    }
    // Closing: what still comes is dropped until the client has seen the end.
    c->in.clear();
    if (c->ended) Close(c);
  }

  std::string BodyLimitText() const {
    const size_t mib = 1024 * 1024;
    return settings_.maxBodyBytes % mib == 0 ? std::to_string(settings_.maxBodyBytes / mib) + " MiB"
                                             : std::to_string(settings_.maxBodyBytes) + " bytes";
  }

  void Expire(const TConnectionPtr& c) {
    switch (c->state) {
      case TConnection::TState::Head:
        return Refuse(c, 408,
                      "the request's headers took over " +
                          std::to_string(settings_.headerTime.count()) + " ms");
      case TConnection::TState::Body:
        return Refuse(
            c, 408,
            "the request's body took over " + std::to_string(settings_.bodyTime.count()) + " ms");
      default: return Close(c);
    }
  }

  // The server's own answer; the connection then only drains until it closes.
  void Refuse(const TConnectionPtr& c, int status, const std::string& what) {
    const std::string body = JsonError(what);
    WriteNow(c->socket,
             Head(status, {}, "application/json",
                  "Content-Length: " + std::to_string(body.size()) + "\r\n", true, false) +
                 body);
    ShutdownSending(c->socket);
    Linger(c);
  }

  void Linger(const TConnectionPtr& c) {
    c->state = TConnection::TState::Closing;
    c->in.clear();
    c->body.clear();
    c->deadline = TClock::now() + kLinger;
    if (c->ended) Close(c);
  }

  void Close(const TConnectionPtr& c) {
    held_.erase(c->socket);
    Close(*c);
  }

  void Close(TConnection& c) {
    if (c.socket == kNoSocket) return;
    CloseSocket(c.socket);
    c.socket = kNoSocket;
    std::lock_guard<std::mutex> hold(lock_);
    --open_;
    const auto it = perClient_.find(c.address);
    if (it != perClient_.end() && --it->second == 0) perClient_.erase(it);
  }

  void Dispatch(const TConnectionPtr& c) {
    held_.erase(c->socket);
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++counters_.requests;
    }
    pool_.Enqueue([this, c] { Answer(c); });
  }

  // On a worker: the handler, the answer, and the connection back to the poll thread.
  void Answer(const TConnectionPtr& c) {
    TRequest& request = c->head.request;
    request.body = std::move(c->body);
    request.remoteAddr = c->address;
    request.remotePort = c->port;
    TResponse response;
    try {
      handler_(request, response);
    } catch (...) {
      response = TResponse();
      response.status = 500;
      response.SetContent(JsonError("the request failed"), "application/json");
    }
    const bool close = !c->head.keepAlive || response.close ||
                       SameName(response.headers.Get("Connection"), "close") ||
                       ClosingStatus(response.status) || Stopping();
    bool written = false;
    try {
      written = Write(*c, request, response, close);
    } catch (...) {
      // A stream that failed half-way: the answer cannot be completed, only cut off.
    }
    if (response.done) response.done();
    if (!written || Stopping()) return Close(*c);
    if (close) ShutdownSending(c->socket);
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!stop_) {
        if (close) {
          c->state = TConnection::TState::Closing;
          c->in.clear();
          c->deadline = TClock::now() + kLinger;
        } else {
          c->state = TConnection::TState::Idle;
          c->deadline = TClock::now() + settings_.idleTime;
        }
        c->head = THead();
        returned_.push_back(c);
        wakeup_.Signal();
        return;
      }
    }
    Close(*c);
  }

  class TSocketSink final : public TSink {
   public:
    TSocketSink(TImpl& server, TSocket socket, bool chunked)
        : server_(server), socket_(socket), chunked_(chunked) {}

    bool Write(std::string_view bytes) override {
      if (failed_) return false;
      if (bytes.empty()) return true;
      const auto deadline = TClock::now() + server_.settings_.writeTime;
      if (chunked_) {
        std::string chunk;
        for (size_t n = bytes.size(); n; n >>= 4)
          chunk.insert(chunk.begin(), "0123456789abcdef"[n & 15]);
        chunk += "\r\n";
        chunk.append(bytes);
        chunk += "\r\n";
        failed_ = !WriteAll(socket_, chunk, deadline);
      } else {
        failed_ = !WriteAll(socket_, bytes, deadline);
      }
      return !failed_;
    }

    bool Writable() const override { return !failed_ && !server_.Stopping() && !PeerGone(socket_); }

    bool Failed() const { return failed_; }

   private:
    TImpl& server_;
    TSocket socket_;
    bool chunked_;
    bool failed_ = false;
  };

  bool Write(TConnection& c, const TRequest& request, const TResponse& response, bool close) {
    const auto deadline = TClock::now() + settings_.writeTime;
    const bool noBody = request.method == "HEAD" || response.status == 204 ||
                        response.status == 304 || response.status < 200;
    if (response.stream && !noBody) {
      // HTTP/1.0 has no chunks: the stream ends with the connection.
      const bool chunked = !c.head.http10;
      if (!WriteAll(c.socket,
                    Head(response.status, response.headers, response.contentType,
                         chunked ? "Transfer-Encoding: chunked\r\n" : "", close || !chunked,
                         c.head.http10),
                    deadline))
        return false;
      TSocketSink sink(*this, c.socket, chunked);
      while (response.stream(sink) && !sink.Failed()) {
      }
      if (sink.Failed()) return false;
      return !chunked ? false
                      : WriteAll(c.socket, "0\r\n\r\n", TClock::now() + settings_.writeTime);
    }
    const std::string framing =
        response.status == 204 || response.status == 304 || response.status < 200
            ? ""
            : "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    std::string out = Head(response.status, response.headers, response.contentType, framing, close,
                           c.head.http10);
    if (!noBody) out += response.body;
    return WriteAll(c.socket, out, deadline);
  }

  bool Stopping() const {
    std::lock_guard<std::mutex> hold(lock_);
    return stop_;
  }

  const THandler handler_;
  const TServerSettings settings_;
  TWorkerPool pool_;
  TWakeup wakeup_;
  TSocket listener_ = kNoSocket;
  int port_ = 0;
  TClock::time_point acceptPausedUntil_;
  std::map<TSocket, TConnectionPtr> held_;  // the poll thread's alone

  mutable std::mutex lock_;
  bool stop_ = false;
  std::vector<TConnectionPtr> returned_;  // by workers, for the poll thread
  std::map<std::string, size_t> perClient_;
  size_t open_ = 0;
  TServerCounters counters_;
};

TServer::TServer(THandler handler, TServerSettings settings)
    : impl_(std::make_unique<TImpl>(std::move(handler), std::move(settings))) {}
TServer::~TServer() = default;
bool TServer::Listen(std::string& error) {
  return impl_->Listen(error);
}
int TServer::Port() const {
  return impl_->Port();
}
void TServer::Serve() {
  impl_->Serve();
}
void TServer::Stop() {
  impl_->Stop();
}
TServerCounters TServer::Counters() const {
  return impl_->Counters();
}

}  // namespace kovrad::http
