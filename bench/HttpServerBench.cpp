// kovrad's two HTTP transports side by side for bench/kovrad_bench.py: its own server and the
// HTTP library it served on before, each set up as kovrad sets it up, serving GET /v1/health.
//   kovrad_http_bench own|library     prints "listening on PORT"; stops when stdin closes
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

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

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "own") == 0) return Own();
  if (argc == 2 && std::strcmp(argv[1], "library") == 0) return Library();
  std::fprintf(stderr, "usage: kovrad_http_bench own|library\n");
  return 2;
}
