#include "http/Server.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "WorkerPool.h"
#include "http/Answer.h"
#include "http/Parse.h"
#include "http/Socket.h"

namespace kovrad::http {

namespace {

// How long a refused connection's answer is given to leave before the socket is closed: the
// unread rest of the request is read and dropped meanwhile, since closing a socket with unread
// bytes resets the connection and the client might lose the answer.
constexpr std::chrono::milliseconds kLinger{2000};

struct TConnection {
  enum class TState { Idle, Head, Body, Closing };

  TSocket socket = kNoSocket;
  std::string address;
  int port = 0;
  std::string client;          // the request's: the address, or the one a trusted proxy names
  bool countedClient = false;  // the request is counted under its forwarded client
  TState state = TState::Idle;
  TClock::time_point deadline;
  std::string in;      // read and not yet taken
  bool ended = false;  // the peer sends no more
  THead head;
  TChunkedReader chunks;
  std::string body;
};

using TConnectionPtr = std::shared_ptr<TConnection>;

// The address a proxy appended last, the one it saw; false when it is not an address.
bool LastForwarded(const std::string& header, std::string& client) {
  const size_t comma = header.rfind(',');
  client = header.substr(comma == std::string::npos ? 0 : comma + 1);
  client.erase(0, client.find_first_not_of(" \t"));
  client.erase(client.find_last_not_of(" \t") + 1);
  if (client.size() < 2 || client.size() > 45) return false;
  for (char ch : client)
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F') ||
          ch == '.' || ch == ':'))
      return false;
  return true;
}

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
    for (;;) {
      const auto now = TClock::now();
      const bool listening = now >= acceptPausedUntil_;
      // Waits for a byte, a connection or the next deadline: an idle server does not wake.
      const bool polled = Wait(items, listening, now);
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
      ReadReady(items);
      ExpireLate();
    }
    CloseAll();
  }

 private:
  // Polls the wake-up socket, the listener and every held connection until the next deadline.
  bool Wait(std::vector<TPollItem>& items, bool listening, TClock::time_point now) {
    items.clear();
    items.push_back({wakeup_.Socket()});
    TClock::time_point next = TClock::time_point::max();
    // A placeholder keeps the connections' places in `items` the same.
    items.push_back({listening ? listener_ : wakeup_.Socket()});
    if (!listening) next = acceptPausedUntil_;
    for (const auto& [socket, c] : held_) {
      items.push_back({socket});
      next = std::min(next, c->deadline);
    }
    const int timeout = next == TClock::time_point::max() ? -1 : MsUntil(next, now);
    return Poll(items, timeout);
  }

  // The connections poll found ready, read and taken as far as they go.
  void ReadReady(const std::vector<TPollItem>& items) {
    std::vector<TConnectionPtr> ready;
    for (size_t i = 2; i < items.size(); ++i) {
      const auto it = held_.find(items[i].socket);
      if (items[i].ready && it != held_.end()) ready.push_back(it->second);
    }
    for (const TConnectionPtr& c : ready) {
      ReadFrom(*c);
      Advance(c);
    }
  }

  void ExpireLate() {
    const auto now = TClock::now();
    std::vector<TConnectionPtr> late;
    for (const auto& [socket, c] : held_)
      if (c->deadline <= now) late.push_back(c);
    for (const TConnectionPtr& c : late) Expire(c);
  }

  // Stopping: nothing between requests is kept; requests inside a worker finish.
  void CloseAll() {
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
        // A trusted proxy's connections carry many clients: those are counted per request.
        size_t proxied = 0;
        size_t& fromThere = TrustedProxy(c->address) ? proxied : perClient_[c->address];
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
    if (c->state == S::Idle && !StartHead(c, now)) return;
    if (c->state == S::Head && !TakeHead(c, now)) return;
    if (c->state == S::Body) {
      if (TakeBody(c) && Admit(c)) Dispatch(c);
      return;
    }
    // Closing: what still comes is dropped until the client has seen the end.
    c->in.clear();
    if (c->ended) Close(c);
  }

  // Past the empty lines between requests, which are allowed: false while no request has begun.
  bool StartHead(const TConnectionPtr& c, TClock::time_point now) {
    size_t skip = 0;
    while (c->in.compare(skip, 2, "\r\n") == 0) skip += 2;
    c->in.erase(0, skip);
    if (c->in.empty()) {
      if (c->ended) Close(c);
      return false;
    }
    c->state = TConnection::TState::Head;
    c->deadline = now + settings_.headerTime;
    return true;
  }

  // The head parsed and the body begun: false while it is incomplete or once it was refused.
  bool TakeHead(const TConnectionPtr& c, TClock::time_point now) {
    const size_t end = c->in.find("\r\n\r\n");
    if (end == std::string::npos || end + 4 > settings_.maxHeaderBytes) {
      if (c->in.size() >= settings_.maxHeaderBytes || end != std::string::npos)
        return Refused(c, 431,
                       "the request's headers are over " +
                           std::to_string(settings_.maxHeaderBytes / 1024) + " KiB");
      if (c->ended) Close(c);
      return false;
    }
    c->head = THead();
    TRefusal refusal;
    if (!ParseHead(std::string_view(c->in).substr(0, end), settings_.maxBodyBytes, c->head,
                   refusal))
      return Refused(c, refusal.status, refusal.message);
    c->in.erase(0, end + 4);
    c->chunks = TChunkedReader();
    c->body.clear();
    c->state = TConnection::TState::Body;
    c->deadline = now + settings_.bodyTime;
    if (c->head.expectContinue && (c->head.chunked || c->head.contentLength > 0) && c->in.empty())
      WriteNow(c->socket, "HTTP/1.1 100 Continue\r\n\r\n");
    return true;
  }

  // The body in full: false while it is incomplete or once it was refused.
  bool TakeBody(const TConnectionPtr& c) {
    if (c->head.chunked) {
      switch (c->chunks.Feed(c->in, c->body, settings_.maxBodyBytes, settings_.maxHeaderBytes)) {
        case TChunkedReader::TStep::Bad:
          return Refused(c, 400, "the request is not valid HTTP: a bad chunk");
        case TChunkedReader::TStep::TooBig:
          return Refused(c, 413, "the body is over " + BodyLimitText());
        case TChunkedReader::TStep::More:
          if (c->ended) Close(c);
          return false;
        case TChunkedReader::TStep::Done: break;
      }
    } else {
      const size_t length = static_cast<size_t>(c->head.contentLength);
      if (c->in.size() < length) {
        if (c->ended) Close(c);
        return false;
      }
      c->body.assign(c->in, 0, length);
      c->in.erase(0, length);
    }
    return true;
  }

  bool TrustedProxy(const std::string& address) const {
    const auto& proxies = settings_.trustedProxies;
    return std::find(proxies.begin(), proxies.end(), address) != proxies.end();
  }

  // The request's client: behind a trusted proxy the one its X-Forwarded-For names, with
  // that client's requests in flight capped as a client's connections are. False once refused.
  bool Admit(const TConnectionPtr& c) {
    c->client = c->address;
    const THeaders& headers = c->head.request.headers;
    if (!TrustedProxy(c->address) || !headers.Has("X-Forwarded-For")) return true;
    std::string client;
    if (headers.Count("X-Forwarded-For") != 1 ||
        !LastForwarded(headers.Get("X-Forwarded-For"), client))
      return Refused(c, 400,
                     "the request is not valid HTTP: X-Forwarded-For does not end in an address");
    {
      std::lock_guard<std::mutex> hold(lock_);
      size_t& now = forwarded_[client];
      if (now < settings_.maxConnectionsPerClient) {
        ++now;
        c->client = client;
        c->countedClient = true;
        return true;
      }
      ++counters_.refused;
    }
    return Refused(c, 503, "too many connections from " + client);
  }

  void ReleaseClient(TConnection& c) {
    if (!c.countedClient) return;
    c.countedClient = false;
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = forwarded_.find(c.client);
    if (it != forwarded_.end() && --it->second == 0) forwarded_.erase(it);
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

  // Refuse, for a step that stops there.
  bool Refused(const TConnectionPtr& c, int status, const std::string& what) {
    Refuse(c, status, what);
    return false;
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
    request.remoteAddr = c->client;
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
      written = WriteAnswer(c->socket, c->head.http10, request, response, close,
                            settings_.writeTime, [this] { return Stopping(); });
    } catch (...) {
      // A stream that failed half-way: the answer cannot be completed, only cut off.
    }
    if (response.done) response.done();
    ReleaseClient(*c);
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
  std::map<std::string, size_t> forwarded_;  // requests in flight per forwarded client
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
