// kovrad: the KOVRA-T5 printers behind an HTTP/JSON service with a durable journal, so that any
// client prints with one request and can always retry it safely.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Console.h"
#include "InitJournal.h"
#include "Service.h"
#include "SimPrinter.h"
#include "StartFailure.h"
#include "Time.h"
#include "WorkerPool.h"
#include "api/Api.h"
#include "http/HttplibServer.h"
#ifdef _WIN32
#include "WinService_win32.h"
#endif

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

// One kovrad per journal, open, and the documents a stop interrupted marked unknown; kStarted,
// or why not.
TStartFailure OpenJournal(TService& s) {
  std::string error;
  // Another kovrad's documents in flight must not be taken for lost.
  if (!LockForLife(s.options.journal + ".lock", error)) {
    std::fprintf(stderr, "kovrad: the journal %s cannot be used: %s\n", s.options.journal.c_str(),
                 error.c_str());
    return kFailJournalLocked;
  }
  if (TStatus opened = s.journal.Open(s.options.journal); !opened.ok()) {
    std::fprintf(stderr, "kovrad: the journal %s cannot be used: %s\n", s.options.journal.c_str(),
                 opened.message().c_str());
    return kFailJournal;
  }
  int interrupted = 0;
  if (TStatus recovered = s.journal.RecoverInterrupted(IsoLocal(NowMs()), interrupted);
      !recovered.ok()) {
    std::fprintf(stderr, "kovrad: the journal %s cannot be written: %s\n",
                 s.options.journal.c_str(), recovered.message().c_str());
    return kFailJournalWrite;
  }
  std::printf("kovrad: journal %s\n", s.options.journal.c_str());
  if (interrupted > 0)
    std::printf("kovrad: %d document(s) were printing when kovrad stopped; they are now unknown\n",
                interrupted);
  return kStarted;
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

http::THandlers HandlersOf(TApi& api) {
  return {[&api](const http::TRequest& req, http::TResponse& res) { return api.Gate(req, res); },
          [&api](const http::TRequest& req) { return api.Routed(req); },
          [&api](const http::TRequest& req, http::TResponse& res) { api.Handle(req, res); },
          &TApi::Refused,
          [&api](const std::string& address, int port) { api.Answered(address, port); }};
}

void SetUpServer(http::THttplibServer& server, const TService& s) {
  // Each request waits on its thread while its printer works: room for full queues.
  const size_t threads = 16 + s.printers.size() * (TPrinter::kQueueLimit + 8);
  httplib::Server& native = server.Native();
  native.new_task_queue = [threads] { return new TWorkerPool(threads); };
  native.set_payload_max_length(http::THttplibServer::kMaxBody);
  native.set_keep_alive_timeout(30);
  // A till keeps its connection for the day; each one holds a thread only while it is open.
  native.set_keep_alive_max_count(100000);
  MountConsole(native);
  server.Serve();
}

// Serves until a stop is asked for; kStarted, or why it could not serve. `started` is false
// when the printers could not be started: nothing is served then.
int Serve(TService& s, bool& started) {
  TApi api(s);
  http::THttplibServer server(HandlersOf(api));
  bool stopRequested = false;
  int boundPort = 0;
  std::mutex stopLock;
  OnStopRequest([&] {
    std::lock_guard<std::mutex> hold(stopLock);
    stopRequested = true;
    s.stopping = true;
    server.Stop();
    // Idle keep-alive connections would hold the stop until their timeout.
    if (boundPort > 0) s.connections.EndIdle(boundPort);
  });
  started = StartPrinters(s);
  if (!started) return kFailSim;
  SetUpServer(server, s);
  const int port = server.Bind(s.options.host, s.options.port);
  if (port <= 0) {
    std::fprintf(stderr, "kovrad: cannot listen on %s:%d\n", s.options.host.c_str(),
                 s.options.port);
    return kFailListen;
  }
  const bool v6 = s.options.host.find(':') != std::string::npos;
  std::printf("kovrad: listening on http://%s%s%s:%d\n", v6 ? "[" : "", s.options.host.c_str(),
              v6 ? "]" : "", port);
  std::fflush(stdout);
  bool stopFirst;
  {
    std::lock_guard<std::mutex> hold(stopLock);
    stopFirst = stopRequested;
    boundPort = port;
  }
  if (!stopFirst) server.Listen();
  return kStarted;
}

// kovrad's start, serving and drain: kStarted once it has stopped cleanly, or why it could
// not start or serve.
int Run(TService& s) {
  if (!s.options.tokenFile.empty()) {
    if (TStatus read = ReadToken(s.options.tokenFile, s.token); !read.ok()) {
      std::fprintf(stderr, "kovrad: %s\n", read.message().c_str());
      return kFailSettings;
    }
  }
  if (const TStartFailure journal = OpenJournal(s); journal != kStarted) return journal;
  const std::string library = host::DriverPath(s.options.library);
  std::string error;
  if (!s.driver.Load(library, error)) {
    std::fprintf(stderr, "kovrad: the driver %s: %s\n", library.c_str(), error.c_str());
    return kFailDriver;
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
  const std::vector<std::string> args = Utf8Arguments(argc, argv);
#ifdef _WIN32
  if (ServiceModeRequested(args)) std::_Exit(RunAsWindowsService(args, service, Run));
#endif
  if (!ParseOptions(args, service.options, error)) {
    std::fprintf(stderr, "kovrad: %s\n%s", error.c_str(), Usage().c_str());
    return 2;
  }
  if (service.options.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (service.options.initJournal) return InitJournal(service.options.journal);
  const int status = ConsoleExitStatus(Run(service));
  // A printer still in its start-up keeps its thread in the driver; the journal is closed
  // and everything else has ended, so leave without waiting for it.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
