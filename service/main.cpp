// kovrad: the KOVRA-T5 printers behind an HTTP/JSON service with a durable journal, so that any
// client prints with one request and can always retry it safely.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "Console.h"
#include "Platform.h"
#include "Service.h"
#include "SimPrinter.h"
#include "Time.h"
#include "api/Api.h"
#include "http/Server.h"

namespace {

using namespace kovrad;

TStatus ReadToken(const std::string& path, std::string& token) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return TStatus::Error(TStatusKind::System, "--token-file: cannot read " + path);
  std::getline(in, token);
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t'))
    token.pop_back();
  if (token.size() < 16) {
    token.clear();
    return TStatus::Error(TStatusKind::Invalid,
                          "--token-file: the token in " + path + " is shorter than 16 characters");
  }
  return {};
}

std::string NextTo(const std::string& given, const char* file) {
  return given.empty() ? (std::filesystem::path(ExecutableDir()) / file).string() : given;
}

// Starts the virtual printers' processes; they keep their files in one folder each.
TStatus StartSims(TService& s) {
  std::string error;
  std::string folder = s.options.simDir;
  int index = 0;
  for (auto& p : s.printers) {
    if (!p->Settings().sim) continue;
    if (folder.empty() && (folder = MakeTemporaryFolder("kovrad-sim-", error)).empty())
      return TStatus::Error(TStatusKind::System, error);
    char serial[32];
    std::snprintf(serial, sizeof serial, "KV5T-2024-%09d", 100000000 + ++index);
    auto sim = std::make_unique<TSimPrinter>();
    const std::string vprinter = NextTo(s.options.vprinter, "vprinter");
    if (!StartSimPrinter(*sim, vprinter, folder + "/" + p->Settings().id, serial, s.options.simArgs,
                         error))
      return TStatus::Error(TStatusKind::System, "printer " + p->Settings().id + ": " + error);
    p->AttachSim(std::move(sim));
  }
  if (!folder.empty())
    std::printf("kovrad: virtual printers keep their tapes in %s\n", folder.c_str());
  return {};
}

// One kovrad per journal, open, and the documents a stop interrupted marked unknown.
bool OpenJournal(TService& s) {
  std::string error;
  // Another kovrad's documents in flight must not be taken for lost.
  if (!LockForLife(s.options.journal + ".lock", error)) {
    std::fprintf(stderr, "kovrad: the journal %s cannot be used: %s\n", s.options.journal.c_str(),
                 error.c_str());
    return false;
  }
  if (TStatus opened = s.journal.Open(s.options.journal); !opened.ok()) {
    std::fprintf(stderr, "kovrad: the journal %s cannot be used: %s\n", s.options.journal.c_str(),
                 opened.message().c_str());
    return false;
  }
  int interrupted = 0;
  if (TStatus recovered = s.journal.RecoverInterrupted(IsoLocal(NowMs()), interrupted);
      !recovered.ok()) {
    std::fprintf(stderr, "kovrad: the journal %s cannot be written: %s\n",
                 s.options.journal.c_str(), recovered.message().c_str());
    return false;
  }
  std::printf("kovrad: journal %s\n", s.options.journal.c_str());
  if (interrupted > 0)
    std::printf("kovrad: %d document(s) were printing when kovrad stopped; they are now unknown\n",
                interrupted);
  return true;
}

bool StartPrinters(TService& s) {
  int32_t number = 0;
  for (const TPrinterSettings& settings : s.options.printers)
    s.printers.push_back(std::make_unique<TPrinter>(s.printerDriver, settings, ++number));
  if (TStatus started = StartSims(s); !started.ok()) {
    std::fprintf(stderr, "kovrad: %s\n", started.message().c_str());
    for (auto& p : s.printers) p->StopAndJoin();
    return false;
  }
  for (auto& p : s.printers) {
    std::printf("kovrad: printer %s on %s%s\n", p->Settings().id.c_str(),
                p->Settings().port.c_str(), p->Settings().sim ? " (virtual)" : "");
    p->Start();
  }
  // Outcomes the journal could not take are written again until it does.
  s.core.StartRetrying(std::chrono::seconds(1));
  return true;
}

http::TServerSettings ServerSettings(const TService& s) {
  http::TServerSettings settings;
  settings.host = s.options.host;
  settings.port = s.options.port;
  // Each request waits on its worker while its printer works: room for full queues.
  settings.maxWorkers = 16 + s.printers.size() * (TPrinter::kQueueLimit + 8);
  return settings;
}

// A stop may be asked for at any time, before the server exists and after it has ended too.
struct TStopRequest {
  std::mutex lock;
  bool asked = false;
  http::TServer* server = nullptr;

  void Attach(http::TServer* to) {
    std::lock_guard<std::mutex> hold(lock);
    server = to;
    if (asked && server) server->Stop();
  }
};

// Serves until a stop is asked for; 0, or 1 when it cannot listen. `started` is false when
// the printers could not be started: nothing is served then.
int Serve(TService& s, bool& started) {
  TApi api(s);
  const auto stop = std::make_shared<TStopRequest>();
  OnStopRequest([stop, &s] {
    std::lock_guard<std::mutex> hold(stop->lock);
    stop->asked = true;
    s.stopping = true;
    // Idle connections end at once; the ones inside a request still write their answers.
    if (stop->server) stop->server->Stop();
  });
  started = StartPrinters(s);
  if (!started) return 1;
  // Every request passes the gate; the console's files are kovrad's own, the rest the API's.
  http::TServer server(
      [&api](const http::TRequest& req, http::TResponse& res) {
        if (!api.Gate(req, res) && !ServeConsole(req, res)) api.Handle(req, res);
      },
      ServerSettings(s));
  stop->Attach(&server);
  std::string error;
  int status = 0;
  if (!server.Listen(error)) {
    std::fprintf(stderr, "kovrad: cannot listen on %s:%d\n", s.options.host.c_str(),
                 s.options.port);
    status = 1;
  } else {
    const bool v6 = s.options.host.find(':') != std::string::npos;
    std::printf("kovrad: listening on http://%s%s%s:%d\n", v6 ? "[" : "", s.options.host.c_str(),
                v6 ? "]" : "", server.Port());
    std::fflush(stdout);
    // Returns at once when the stop came first.
    server.Serve();
  }
  stop->Attach(nullptr);
  return status;
}

int Run(TService& s) {
  if (!s.options.tokenFile.empty()) {
    if (TStatus read = ReadToken(s.options.tokenFile, s.token); !read.ok()) {
      std::fprintf(stderr, "kovrad: %s\n", read.message().c_str());
      return 2;
    }
  }
  if (!OpenJournal(s)) return 1;
  const std::string library = host::DriverPath(s.options.library);
  std::string error;
  if (!s.driver.Load(library, error)) {
    std::fprintf(stderr, "kovrad: the driver %s: %s\n", library.c_str(), error.c_str());
    return 1;
  }
  std::printf("kovrad: driver %s\n", library.c_str());
  bool started = false;
  const int status = Serve(s, started);
  if (!started) return status;
  // No new documents from here on; the ones taken are printed and journaled.
  s.stopping = true;
  for (auto& p : s.printers) p->StopAndJoin();
  s.core.StopRetrying();
  s.journal.Close();
  std::printf("kovrad: stopped\n");
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  static TService service;
  std::string error;
  if (!ParseOptions(Utf8Arguments(argc, argv), service.options, error)) {
    std::fprintf(stderr, "kovrad: %s\n%s", error.c_str(), Usage().c_str());
    return 2;
  }
  if (service.options.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  const int status = Run(service);
  // A printer still in its start-up keeps its thread in the driver; the journal is closed
  // and everything else has ended, so leave without waiting for it.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
