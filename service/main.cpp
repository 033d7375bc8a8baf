// kovrad: the KOVRA-T5 printers behind an HTTP/JSON service with a durable journal, so that any
// client prints with one request and can always retry it safely.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Api.h"
#include "Console.h"
#include "InitJournal.h"
#include "Service.h"
#include "SimPrinter.h"
#include "StartFailure.h"
#include "Time.h"
#include "WorkerPool.h"
#ifdef _WIN32
#include "WinService_win32.h"
#endif

namespace {

using namespace kovrad;

constexpr size_t kMaxBody = 1024 * 1024;

bool ReadToken(const std::string& path, std::string& token, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "--token-file: cannot read " + path;
    return false;
  }
  std::getline(in, token);
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t'))
    token.pop_back();
  if (token.size() < 16) {
    error = "--token-file: the token in " + path + " is shorter than 16 characters";
    token.clear();
    return false;
  }
  return true;
}

std::string NextTo(const std::string& given, const char* file) {
  return given.empty() ? (std::filesystem::path(ExecutableDir()) / file).string() : given;
}

// The driver given, else the one next to kovrad, else the installed one.
std::string DriverPath(const std::string& given) {
  if (!given.empty()) return given;
  const std::filesystem::path dir = ExecutableDir();
  std::error_code ec;
  if (*kInstalledDriver && !std::filesystem::exists(dir / kDriverFileName, ec))
    return (dir / kInstalledDriver).lexically_normal().string();
  return (dir / kDriverFileName).string();
}

// Starts the virtual printers' processes; they keep their files in one folder each.
bool StartSims(TService& s, std::string& error) {
  std::string folder = s.options.simDir;
  int index = 0;
  for (auto& p : s.printers) {
    if (!p->Settings().sim) continue;
    if (folder.empty() && (folder = MakeTemporaryFolder("kovrad-sim-", error)).empty())
      return false;
    char serial[32];
    std::snprintf(serial, sizeof serial, "KV5T-2024-%09d", 100000000 + ++index);
    auto sim = std::make_unique<TSimPrinter>();
    const std::string vprinter = NextTo(s.options.vprinter, "vprinter");
    if (!sim->Start(vprinter, folder + "/" + p->Settings().id, serial, s.options.simArgs, error)) {
      error = "printer " + p->Settings().id + ": " + error;
      return false;
    }
    p->AttachSim(std::move(sim));
  }
  if (!folder.empty())
    std::printf("kovrad: virtual printers keep their tapes in %s\n", folder.c_str());
  return true;
}

int Run(TService& s) {
  std::string error;
  if (!s.options.tokenFile.empty() && !ReadToken(s.options.tokenFile, s.token, error)) {
    std::fprintf(stderr, "kovrad: %s\n", error.c_str());
    return kFailSettings;
  }
  // One kovrad per journal: another one's documents in flight must not be taken for lost.
  if (!LockForLife(s.options.journal + ".lock", error)) {
    std::fprintf(stderr, "kovrad: the journal %s cannot be used: %s\n", s.options.journal.c_str(),
                 error.c_str());
    return kFailJournalLocked;
  }
  if (!s.journal.Open(s.options.journal, error)) {
    std::fprintf(stderr, "kovrad: the journal %s cannot be used: %s\n", s.options.journal.c_str(),
                 error.c_str());
    return kFailJournal;
  }
  const int interrupted = s.journal.RecoverInterrupted(IsoLocal(NowMs()), error);
  if (interrupted < 0) {
    std::fprintf(stderr, "kovrad: the journal %s cannot be written: %s\n",
                 s.options.journal.c_str(), error.c_str());
    return kFailJournalWrite;
  }
  std::printf("kovrad: journal %s\n", s.options.journal.c_str());
  if (interrupted > 0)
    std::printf("kovrad: %d document(s) were printing when kovrad stopped; they are now unknown\n",
                interrupted);
  const std::string library = DriverPath(s.options.library);
  if (!s.driver.Load(library, error)) {
    std::fprintf(stderr, "kovrad: the driver %s: %s\n", library.c_str(), error.c_str());
    return kFailDriver;
  }
  std::printf("kovrad: driver %s\n", library.c_str());

  httplib::Server server;
  bool stopRequested = false;
  int boundPort = 0;
  std::mutex stopLock;
  OnStopRequest([&] {
    std::lock_guard<std::mutex> hold(stopLock);
    stopRequested = true;
    s.stopping = true;
    server.stop();
    // Idle keep-alive connections would hold the stop until their timeout.
    if (boundPort > 0) s.connections.EndIdle(boundPort);
  });

  int32_t number = 0;
  for (const TPrinterSettings& settings : s.options.printers)
    s.printers.push_back(std::make_unique<TPrinter>(s.driver, settings, ++number));
  if (!StartSims(s, error)) {
    std::fprintf(stderr, "kovrad: %s\n", error.c_str());
    for (auto& p : s.printers) p->StopAndJoin();
    return kFailSim;
  }
  for (auto& p : s.printers) {
    std::printf("kovrad: printer %s on %s%s\n", p->Settings().id.c_str(),
                p->Settings().port.c_str(), p->Settings().sim ? " (virtual)" : "");
    p->Start();
  }

  // Each request waits on its thread while its printer works: room for full queues.
  const size_t threads = 16 + s.printers.size() * (TPrinter::kQueueLimit + 8);
  server.new_task_queue = [threads] { return new TWorkerPool(threads); };
  server.set_payload_max_length(kMaxBody);
  server.set_keep_alive_timeout(30);
  // A till keeps its connection for the day; each one holds a thread only while it is open.
  server.set_keep_alive_max_count(100000);
  MountConsole(server);
  SetUpRoutes(server, s);

  int port = s.options.port;
  bool bound;
  if (port == 0) {
    port = server.bind_to_any_port(s.options.host);
    bound = port > 0;
  } else {
    bound = server.bind_to_port(s.options.host, port);
  }
  int status = 0;
  if (!bound) {
    std::fprintf(stderr, "kovrad: cannot listen on %s:%d\n", s.options.host.c_str(),
                 s.options.port);
    status = kFailListen;
  } else {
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
    if (!stopFirst) server.listen_after_bind();
  }
  // No new documents from here on; the ones taken are printed and journaled.
  s.stopping = true;
  for (auto& p : s.printers) p->StopAndJoin();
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
    std::fprintf(stderr, "kovrad: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (service.options.help) {
    std::fputs(kUsage, stdout);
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
