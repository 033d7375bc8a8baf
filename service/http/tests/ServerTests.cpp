// The server over real loopback sockets: limits, deadlines, caps, closing, pipelining, streams,
// stopping, and clients that try to starve it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "Client.h"
#include "http/Server.h"

namespace kovrad::http::test {
namespace {

// Runs a real TServer on a loopback port and drives it with TClient sockets, so the checks are on
// the bytes a client sees, the time they take and the server's own counters. Start builds the
// server with Handle as its handler and runs Serve on a separate thread, while the test body plays
// the clients. Handle runs on the server's threads, so released_ and waiting_ are guarded by lock_
// and streamsDone_ is atomic. A request to /wait is answered only after Release, which TearDown
// calls too before it stops the server.
class ServerTest : public ::testing::Test {
 protected:
  // Host and port are overwritten whatever a test passes. Port 0 lets the system pick a free port,
  // so the number is known only after Listen has succeeded.
  void Start(TServerSettings settings = {}) {
    settings.host = "127.0.0.1";
    settings.port = 0;
    server_ = std::make_unique<TServer>([this](const TRequest& r, TResponse& a) { Handle(r, a); },
                                        settings);
    std::string error;
    ASSERT_TRUE(server_->Listen(error)) << error;
    port_ = server_->Port();
    serving_ = std::thread([this] { server_->Serve(); });
  }

  // Release comes first: a handler still blocked in /wait could otherwise keep the join from ever
  // finishing. The joinable check covers a test that has already joined the thread itself.
  void TearDown() override {
    Release();
    if (server_) server_->Stop();
    if (serving_.joinable()) serving_.join();
  }

  // The flag stays true for the rest of the test, so a later /wait goes straight through. It is
  // set under the lock so that a handler between its check and its sleep cannot miss the wake-up.
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    wake_.notify_all();
  }

  // /echo answers what it was given; /status/N answers N; /wait holds its thread until
  // Release; /stream sends three events.
  void Handle(const TRequest& r, TResponse& a) {
    if (r.path == "/wait") {
      std::unique_lock<std::mutex> hold(lock_);
      // Counted before the wait and never taken back, so Waiting tells how many handlers have got
      // inside, not how many are still blocked.
      ++waiting_;
      wake_.wait(hold, [&] { return released_; });
    }
    if (r.path.rfind("/status/", 0) == 0) a.status = std::atoi(r.path.c_str() + 8);
    if (r.path == "/throw") throw std::runtime_error("a fault in a handler");
    // What a handler copies from the request into an answer's header.
    if (r.HasParam("echo")) a.headers.Add("X-Echo", *r.Param("echo"));
    if (r.path == "/stream") {
      // The count is shared so that copies of the lambda go on from the same number.
      auto n = std::make_shared<int>(0);
      a.contentType = "text/event-stream";
      a.stream = [n](TSink& sink) {
        // Each call sends one event, numbered 0, 1 and 2; the fourth call finds 3 and returns
        // false to end the stream.
        if (*n == 3 || !sink.Writable()) return false;
        return sink.Write("data: " + std::to_string((*n)++) + "\n\n");
      };
      a.done = [this] { ++streamsDone_; };
      return;
    }
    std::string text = r.method + " " + r.path + " from " + r.remoteAddr + "\n";
    for (const auto& [name, value] : r.query) text += "?" + name + "=" + value + "\n";
    text += "body " + r.body;
    a.SetContent(text, "text/plain");
  }

  int Waiting() {
    std::lock_guard<std::mutex> hold(lock_);
    return waiting_;
  }

  std::unique_ptr<TServer> server_;
  std::thread serving_;
  int port_ = 0;
  std::mutex lock_;
  std::condition_variable wake_;
  bool released_ = false;
  int waiting_ = 0;
  std::atomic<int> streamsDone_{0};
};

// Seven requests go out in one send, and each answer must begin with its own method and path. The
// one with i == 5 is a POST of 3 bytes: were its body not consumed exactly, "abc" would run into
// the GET after it.
TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  Start();
  TClient c(port_);
  std::string all;
  for (int i = 0; i < 5; ++i) all += Get("/echo/" + std::to_string(i));
  all +=
      "POST /echo/5 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc" + Get("/echo/6");
  ASSERT_TRUE(c.Send(all));
  for (int i = 0; i < 7; ++i) {
    const TAnswer a = c.Read();
    ASSERT_EQ(a.status, 200) << i;
    EXPECT_EQ(
        a.body.rfind((i == 5 ? "POST" : "GET") + std::string(" /echo/") + std::to_string(i), 0), 0u)
        << a.body;
  }
  EXPECT_EQ(c.Read().body, "");  // a kept connection
  ASSERT_TRUE(c.Send(Get("/echo/7")));
  EXPECT_EQ(c.Read().status, 200);
}

// The handler must see the finished request: chunks of 3 and 4 bytes joined into "abcdefg", with
// the chunk extension and the trailer left out. In the query both %20 and + become a space, so
// x%20y+z is "x y z", and c without a value is an empty one.
TEST_F(ServerTest, ARequestIsReadInFullBeforeTheHandler) {
  Start();
  TClient c(port_);
  ASSERT_TRUE(
      c.Send("POST /echo?a=1&b=x%20y+z&c HTTP/1.1\r\nHost: localhost:8631\r\nTransfer-Encoding: "
             "chunked\r\n"
             "Expect: 100-continue\r\n\r\n"));
  EXPECT_EQ(c.Read().status, 100);
  ASSERT_TRUE(c.Send("3;x=1\r\nabc\r\n"));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(c.Send("4\r\ndefg\r\n0\r\nTrailer: dropped\r\n\r\n"));
  const TAnswer a = c.Read();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "POST /echo from 127.0.0.1\n?a=1\n?b=x y z\n?c=\nbody abcdefg");
}

// Every refusal closes the connection, so nothing sent after it is read as a request.
TEST_F(ServerTest, StrictParsingRefusesWhatCouldHideARequest) {
  Start();
  const std::string h = "Host: 127.0.0.1\r\n";
  struct TCase {
    // More than a label: the checks below look in it for "handler" at the start, "close" anywhere
    // and exactly "HTTP/1.0", so renaming a case can change what is expected of it.
    const char* what;
    // Two cases sit one byte past 1 MiB, 1048576 bytes: a Content-Length of 1048577 and a chunk
    // size of 100001 in hex, which is the same number. Thirty digits with the value 1 are
    // accepted, so it is the value that counts, not the length of the text.
    std::string request;
    int status;
  } cases[] = {
      {"TE upper case is chunked",
       "POST /echo HTTP/1.1\r\n" + h + "Transfer-Encoding: CHUNKED\r\n\r\n5\r\nGET /\r\n0\r\n\r\n",
       200},
      {"TE not chunked", "POST /echo HTTP/1.1\r\n" + h + "Transfer-Encoding: gzip, chunked\r\n\r\n",
       400},
      {"TE twice",
       "POST /echo HTTP/1.1\r\n" + h +
           "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400},
      {"TE and CL",
       "POST /echo HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
       400},
      {"TE in HTTP/1.0", "POST /echo HTTP/1.0\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n", 400},
      {"CL letters", "POST /echo HTTP/1.1\r\n" + h + "Content-Length: abc\r\n\r\n", 400},
      {"CL sign", "POST /echo HTTP/1.1\r\n" + h + "Content-Length: +3\r\n\r\nabc", 400},
      {"CL list", "POST /echo HTTP/1.1\r\n" + h + "Content-Length: 3, 3\r\n\r\nabc", 400},
      {"CL twice",
       "POST /echo HTTP/1.1\r\n" + h + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"CL over 1 MiB", "POST /echo HTTP/1.1\r\n" + h + "Content-Length: 1048577\r\n\r\n", 413},
      {"CL of 30 digits",
       "POST /echo HTTP/1.1\r\n" + h + "Content-Length: 000000000000000000000000000001\r\n\r\nx",
       200},
      {"CL huge", "POST /echo HTTP/1.1\r\n" + h + "Content-Length: 99999999999999999999999\r\n\r\n",
       413},
      {"no Host", "GET /echo HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET /echo HTTP/1.1\r\n" + h + "Host: evil.com\r\n\r\n", 400},
      {"Host with userinfo", "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:80@evil.com\r\n\r\n", 400},
      {"Host after brackets", "GET /echo HTTP/1.1\r\nHost: [::1]evil.com\r\n\r\n", 400},
      {"Host IPv6 with port", "GET /echo HTTP/1.1\r\nHost: [::1]:8631\r\n\r\n", 200},
      {"NUL in a value", Get("/echo", std::string("Idempotency-Key: a\0b\r\n", 23)), 400},
      {"other control byte",
       Get("/echo",
           "X-A: a\x01"
           "b\r\n"),
       400},
      {"space before colon", Get("/echo", "X-A : b\r\n"), 400},
      {"folded header", Get("/echo", "X-A: b\r\n c\r\n"), 400},
      {"bare LF", "GET /echo HTTP/1.1\n" + h + "\r\n", 400},
      {"bare CR", "GET /echo HTTP/1.1\r\nX-A: a\rb\r\n" + h + "\r\n", 400},
      {"absolute target", "GET http://evil.com/echo HTTP/1.1\r\n" + h + "\r\n", 400},
      {"bad escape", Get("/echo%zz"), 400},
      {"NUL escaped", Get("/echo%00"), 400},
      {"HTTP/2.0", "GET /echo HTTP/2.0\r\n" + h + "\r\n", 505},
      {"not HTTP", "hello\r\n\r\n", 400},
      {"Expect other", Get("/echo", "Expect: 200-ok\r\n"), 417},
      {"chunk size not hex",
       "POST /echo HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"chunks over 1 MiB",
       "POST /echo HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n100001\r\n", 413},
      {"handler's 401", Get("/status/401"), 401},
      {"handler's 403", Get("/status/403"), 403},
      {"Connection: close", Get("/echo", "Connection: keep-alive, close\r\n"), 200},
      {"HTTP/1.0", "GET /echo HTTP/1.0\r\n" + h + "\r\n", 200},
  };
  for (const TCase& t : cases) {
    TClient c(port_);
    // A request after it: read only if the connection is kept.
    ASSERT_TRUE(c.Send(t.request + Get("/echo/after")));
    const TAnswer a = c.Read();
    EXPECT_EQ(a.status, t.status) << t.what << "\n" << a.head << a.body;
    if (t.status >= 400) {
      // A status the handler chose carries the handler's own text, so only the server's refusals
      // are held to the JSON error body.
      if (std::string(t.what).rfind("handler", 0) != 0) {
        EXPECT_NE(a.body.find("\"error\": "), std::string::npos) << t.what;
      }
      EXPECT_TRUE(a.Has("Connection: close")) << t.what;
    }
    // An accepted request leaves the connection open unless it asked for close or came as
    // HTTP/1.0.
    const bool kept = t.status == 200 && std::string(t.what).find("close") == std::string::npos &&
                      std::string(t.what) != "HTTP/1.0";
    if (kept) {
      // The second answer shows that the first request ended where its sender meant it to. In the
      // upper-case chunked case the 5 body bytes are "GET /", which must not be taken for the
      // start of a request.
      EXPECT_EQ(c.Read().body.rfind("GET /echo/after", 0), 0u) << t.what;
    } else {
      EXPECT_TRUE(c.Closed()) << t.what;
    }
  }
}

// The first answer read must be the 413, not a 100: the declared 2000000 bytes are over 1048576,
// and the client learns it before sending any of them.
TEST_F(ServerTest, ABodyOverTheLimitIsRefusedBeforeItIsSent) {
  Start();
  TClient c(port_);
  ASSERT_TRUE(
      c.Send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2000000\r\n"
             "Expect: 100-continue\r\n\r\n"));
  const TAnswer a = c.Read();
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.body, "{\"error\": \"the body is over 1 MiB\"}");
  EXPECT_TRUE(c.Closed());
}

// %0D%0A decodes to a line break, so a header value copied as it is would add a Set-Cookie line to
// the answer. The three requests share a connection, which also shows that a handler's exception
// costs only its own request.
TEST_F(ServerTest, AFailingHandlerIs500AndNoValueSplitsTheAnswersHead) {
  Start();
  TClient c(port_);
  ASSERT_TRUE(
      c.Send(Get("/throw") + Get("/echo?echo=a%0D%0ASet-Cookie:%20x") + Get("/echo?echo=b")));
  TAnswer a = c.Read();
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "{\"error\": \"the request failed\"}");
  a = c.Read();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.head.find("Set-Cookie"), std::string::npos) << a.head;
  EXPECT_TRUE(c.Read().Has("X-Echo: b"));
}

TEST_F(ServerTest, NoRangeIsHonoured) {
  Start();
  TClient c(port_);
  ASSERT_TRUE(c.Send(Get("/echo", "Range: bytes=0-1\r\n")));
  const TAnswer a = c.Read();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body.rfind("GET /echo", 0), 0u);
}

TEST_F(ServerTest, HeadersOverTheCapAre431AndTheServerKeepsNoMoreOfThem) {
  Start();
  // Each line is 8 + 8000 + 2 = 8010 bytes, so the ninth takes a request past 64 KiB, 65536 bytes,
  // and the rest test that the server does not store them.
  const std::string line = "X-Long: " + std::string(8000, 'a') + "\r\n";
  // Four at once, each 8 MB of header lines, the size of an attack that grew kovrad by a GB.
  std::vector<std::unique_ptr<TClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<TClient>(port_));
    ASSERT_TRUE(clients.back()->Send("GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  for (int n = 0; n < 1000; ++n)
    for (auto& c : clients) c->Send(line, 200ms);
  for (auto& c : clients) {
    const TAnswer a = c->Read();
    EXPECT_EQ(a.status, 431);
    EXPECT_EQ(a.body, "{\"error\": \"the request's headers are over 64 KiB\"}");
    EXPECT_TRUE(c->Closed(5000ms));
  }
  // The server kept a little over its cap of each and dropped the rest as it came.
#if defined(__linux__)
  std::ifstream status("/proc/self/status");
  std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
  // VmHWM is the peak resident memory of the whole process in KiB, the clients and the test
  // included. The label is 6 characters long, and strtoul skips the blanks after it.
  const size_t at = text.find("VmHWM:");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(std::strtoul(text.c_str() + at + 6, nullptr, 10), 64u * 1024) << "KiB at its peak";
#endif
}

TEST_F(ServerTest, AWholeRequestHasADeadlineHoweverSlowlyItArrives) {
  TServerSettings s;
  s.headerTime = 400ms;
  s.bodyTime = 400ms;
  Start(s);
  TClient head(port_), body(port_);
  ASSERT_TRUE(body.Send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nab"));
  const auto t = TClock::now();
  ASSERT_TRUE(head.Send("GET /echo HTTP/1.1\r\n"));
  // A header line every 100 ms: each read is quick, the whole is late.
  TAnswer a;
  for (int i = 0; i < 20 && a.status == 0; ++i) {
    head.Send("X-" + std::to_string(i) + ": slow\r\n");
    // The read doubles as the 100 ms pause between lines. Twenty rounds are about 2 s, five times
    // the limit, so a server without a deadline fails the check below instead of hanging the test.
    a = head.Read(100ms);
  }
  EXPECT_EQ(a.status, 408);
  EXPECT_LT(TClock::now() - t, 1500ms);
  EXPECT_TRUE(head.Closed());
  EXPECT_EQ(body.Read().status, 408);
  EXPECT_TRUE(body.Closed());
}

TEST_F(ServerTest, ConnectionsOverACapAreRefusedAtOnce) {
  TServerSettings s;
  s.maxConnectionsPerClient = 3;
  s.maxConnections = 5;
  Start(s);
  std::vector<std::unique_ptr<TClient>> held;
  const auto open = [&](const char* from) {
    // Held so that the connection stays open and counted. The raw pointer returned stays good
    // while the vector grows, because only the unique_ptrs move.
    held.push_back(std::make_unique<TClient>(port_, from));
    EXPECT_TRUE(held.back()->Connected());
    return held.back().get();
  };
  for (int i = 0; i < 3; ++i) open("127.0.0.1");
  std::this_thread::sleep_for(100ms);  // accepted before the next one comes
  TClient* fourth = open("127.0.0.1");
  TAnswer a = fourth->Read(1000ms);
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, "{\"error\": \"too many connections from 127.0.0.1\"}");
  EXPECT_TRUE(fourth->Closed(1000ms));
  open("127.0.0.2");
  open("127.0.0.2");
  std::this_thread::sleep_for(100ms);
  a = open("127.0.0.2")->Read(1000ms);
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, "{\"error\": \"kovrad has too many connections open\"}");
  // One closed: its place is free again.
  held.erase(held.begin());
  std::this_thread::sleep_for(100ms);
  TClient again(port_);
  ASSERT_TRUE(again.Send(Get("/echo")));
  EXPECT_EQ(again.Read().status, 200);
  EXPECT_EQ(server_->Counters().refused, 2u);
}

TEST_F(ServerTest, IdleAndSilentConnectionsWakeNothing) {
  Start();
  std::vector<std::unique_ptr<TClient>> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(std::make_unique<TClient>(port_));
    if (i % 2 == 0) {  // kept alive after a request; the others never say a word
      ASSERT_TRUE(clients.back()->Send(Get("/echo")));
      ASSERT_EQ(clients.back()->Read().status, 200);
    }
  }
  std::this_thread::sleep_for(200ms);
  const uint64_t before = server_->Counters().wakeups;
  std::this_thread::sleep_for(1500ms);
  EXPECT_LE(server_->Counters().wakeups - before, 1u);
  // All 100 must still be open, otherwise the quiet might just come from closed connections.
  EXPECT_EQ(server_->Counters().open, 100u);
}

#if defined(__linux__)
TEST_F(ServerTest, OutOfDescriptorsTheServerWaitsInsteadOfSpinning) {
  Start();
  TClient first(port_);
  ASSERT_TRUE(first.Send(Get("/echo")));
  ASSERT_EQ(first.Read().status, 200);
  // Three descriptors left for the clients and the server together: at least one client
  // connects that the server cannot accept.
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  int highest = 0;
  for (int fd = 0; fd < 4096; ++fd)
    if (fcntl(fd, F_GETFD) != -1) highest = fd;
  // The gaps below would take new descriptors first.
  std::vector<int> fillers;
  // open gives the lowest free number, so this fills each gap and ends with the first number above
  // the old highest, which then becomes the new highest.
  for (int fd = 0; fd < highest && (fd = open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
  highest = std::max(highest, fillers.empty() ? 0 : fillers.back());
  rlimit low = old;
  // The limit is on descriptor numbers: with 20 as the highest it becomes 24, and 21, 22 and 23
  // are free. A connection inside this process takes two, one at each end, so three clients cannot
  // all be served.
  low.rlim_cur = static_cast<rlim_t>(highest + 1 + 3);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<std::unique_ptr<TClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<TClient>(port_));
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(100ms);
  const uint64_t before = server_->Counters().wakeups;
  std::this_thread::sleep_for(1000ms);
  // Taken before the limit goes back up, because accepting the waiting client then adds wake-ups
  // of its own.
  const uint64_t wakeups = server_->Counters().wakeups - before;
  setrlimit(RLIMIT_NOFILE, &old);
  // A connection that cannot be accepted keeps the listening socket ready, so a loop that simply
  // polled again would wake without pause.
  EXPECT_LT(wakeups, 30u);
  for (int fd : fillers) close(fd);
  // With descriptors again, the one left waiting is taken too.
  for (auto& c : clients) {
    if (!c->Connected()) continue;
    ASSERT_TRUE(c->Send(Get("/echo")));
    EXPECT_EQ(c->Read().status, 200);
  }
}
#endif

TEST_F(ServerTest, ASlowCrowdDoesNotDelayAClientFromAnotherAddress) {
  Start();
  std::vector<std::unique_ptr<TClient>> crowd;
  for (int i = 0; i < 200; ++i) {
    crowd.push_back(std::make_unique<TClient>(port_, "127.0.0.1"));
    if (i % 2) crowd.back()->Send("GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  // Keep the slow half trickling while the well-behaved client comes last, from elsewhere.
  std::atomic<bool> trickle{true};
  std::thread slow([&] {
    for (int n = 0; trickle; ++n) {
      for (size_t i = 1; i < crowd.size(); i += 2)
        crowd[i]->Send("X-" + std::to_string(n) + ": 1\r\n", 1ms);
      std::this_thread::sleep_for(200ms);
    }
  });
  std::this_thread::sleep_for(500ms);
  const auto t = TClock::now();
  TClient last(port_, "127.0.0.2");
  ASSERT_TRUE(last.Send(Get("/echo")));
  const TAnswer a = last.Read(1000ms);
  const auto took = TClock::now() - t;
  trickle = false;
  slow.join();
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("from 127.0.0.2"), std::string::npos);
  EXPECT_LT(took, 1000ms);
}

TEST_F(ServerTest, ARequestWaitingOnItsPrinterHoldsNoOtherRequest) {
  Start();
  std::vector<std::unique_ptr<TClient>> busy;
  for (int i = 0; i < 40; ++i) {
    busy.push_back(std::make_unique<TClient>(port_));
    ASSERT_TRUE(busy.back()->Send(Get("/wait")));
  }
  // Waits up to 2 s, 100 times 20 ms, for all 40 handlers to be inside. Only then does the next
  // request show that blocked handlers do not use up what it needs.
  for (int i = 0; i < 100 && Waiting() < 40; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Waiting(), 40);
  TClient other(port_);
  ASSERT_TRUE(other.Send(Get("/echo")));
  EXPECT_EQ(other.Read(1000ms).status, 200);
  Release();
  for (auto& c : busy) EXPECT_EQ(c->Read().status, 200);
}

TEST_F(ServerTest, StreamsGoOutInChunksAndEndWhenTheClientLeaves) {
  Start();
  {
    TClient c(port_);
    ASSERT_TRUE(c.Send(Get("/stream")));
    const TAnswer a = c.Read();
    EXPECT_TRUE(a.Has("Transfer-Encoding: chunked"));
    EXPECT_EQ(a.body, "data: 0\n\ndata: 1\n\ndata: 2\n\n");
    ASSERT_TRUE(c.Send(Get("/echo")));  // the connection is kept after the stream
    EXPECT_EQ(c.Read().status, 200);
  }
  {
    TClient c(port_);
    ASSERT_TRUE(c.Send("GET /stream HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(c.Read().body, "data: 0\n\ndata: 1\n\ndata: 2\n\n");  // to the end of the connection
  }
  // The client can have its last byte before the server calls done, so the count is polled for up
  // to a second instead of being read once.
  for (int i = 0; i < 100 && streamsDone_ < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(streamsDone_, 2);
}

TEST_F(ServerTest, AStopEndsIdleConnectionsAtOnceWhileARequestFinishes) {
  Start();
  TClient idle(port_), half(port_), inside(port_);
  ASSERT_TRUE(idle.Send(Get("/echo")));
  ASSERT_EQ(idle.Read().status, 200);
  ASSERT_TRUE(half.Send("GET /echo HTTP/1.1\r\n"));
  ASSERT_TRUE(inside.Send(Get("/wait")));
  for (int i = 0; i < 100 && Waiting() < 1; ++i) std::this_thread::sleep_for(10ms);
  // Stop has to return while the handler is still blocked: Release comes later on this same
  // thread, so a Stop that waited for handlers would never come back.
  server_->Stop();
  EXPECT_TRUE(idle.Closed(500ms));
  EXPECT_TRUE(half.Closed(500ms));
  TClient late(port_);
  EXPECT_FALSE(late.Connected() && late.Send(Get("/echo")) && late.Read(500ms).status == 200);
  Release();
  const TAnswer a = inside.Read();
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.Has("Connection: close"));
  EXPECT_TRUE(inside.Closed());
  // Serve must return once the last request is answered. TearDown then finds nothing to join, but
  // calls Stop a second time.
  serving_.join();
}

}  // namespace
}  // namespace kovrad::http::test
