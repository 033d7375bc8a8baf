// kovrad's two HTTP transports side by side for bench/kovrad_bench.py: its own server and the
// HTTP library it served on before, each set up as kovrad sets it up, serving GET /v1/health.
//   kovrad_http_bench own|library     prints "listening on PORT"; stops when stdin closes
//   kovrad_http_bench handoff N       the floor of a request's hand-off to a printer's thread:
//                                     prints "median_us X p99_us Y"
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LibraryTasks.h"
#include "http/Server.h"
#include "httplib.h"

namespace {

constexpr const char* kHealth = "{\"ok\": true}";
// Threads as kovrad gives them for one printer.
constexpr size_t kThreads = 16 + 72;

void StopAtEndOfInput(std::function<void()> stop) {
  std::thread([stop] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    stop();
  }).detach();
}

int Library() {
  httplib::Server server;
  server.new_task_queue = [] { return new kovrad::http::TLibraryTasks(kThreads); };
  server.set_payload_max_length(1024 * 1024);
  server.set_keep_alive_timeout(30);
  server.set_keep_alive_max_count(100000);
  server.Get("/v1/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kHealth, "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::printf("listening on %d\n", port);
  std::fflush(stdout);
  StopAtEndOfInput([&] { server.stop(); });
  server.listen_after_bind();
  return 0;
}

int Own() {
  kovrad::http::TServerSettings settings;
  settings.port = 0;
  settings.maxWorkers = kThreads;
  kovrad::http::TServer server(
      [](const kovrad::http::TRequest& req, kovrad::http::TResponse& res) {
        if (req.method == "GET" && req.path == "/v1/health")
          res.SetContent(kHealth, "application/json");
        else
          res.status = 404;
      },
      settings);
  std::string error;
  if (!server.Listen(error)) {
    std::fprintf(stderr, "kovrad_http_bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening on %d\n", server.Port());
  std::fflush(stdout);
  StopAtEndOfInput([&] { server.Stop(); });
  server.Serve();
  return 0;
}

}  // namespace

// A job handed to an idle thread that waits on a condition variable, and the caller woken when
// it is done: the two wake-ups of every request a printer's thread answers, nothing else.
// The thread is let fall asleep between jobs, as a printer's is between requests.
int HandOff(int count) {
  std::mutex lock;
  std::condition_variable wake, done;
  int posted = 0, finished = 0;
  bool stop = false;
  std::thread worker([&] {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      wake.wait(hold, [&] { return stop || posted > finished; });
      if (stop) return;
      ++finished;
      done.notify_one();
    }
  });
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto start = std::chrono::steady_clock::now();
    {
      std::unique_lock<std::mutex> hold(lock);
      ++posted;
      wake.notify_one();
      done.wait(hold, [&] { return finished == posted; });
    }
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    stop = true;
  }
  wake.notify_one();
  worker.join();
  std::sort(times.begin(), times.end());
  std::printf("median_us %.2f p99_us %.2f\n", times[times.size() / 2],
              times[times.size() * 99 / 100]);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "handoff") == 0) {
    const int count = std::atoi(argv[2]);
    return count > 0 ? HandOff(count) : 2;
  }
  if (argc == 2 && std::strcmp(argv[1], "own") == 0) return Own();
  if (argc == 2 && std::strcmp(argv[1], "library") == 0) return Library();
  std::fprintf(stderr, "usage: kovrad_http_bench own|library|handoff N\n");
  return 2;
}
