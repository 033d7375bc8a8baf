// kovrad: the KOVRA-T5 printers behind an HTTP/JSON service with a durable journal, so that any
// client prints with one request and can always retry it safely.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Api.h"
#include "Console.h"
#include "Service.h"
#include "SimPrinter.h"
#include "Time.h"
#include "WorkerPool.h"
#include "journal/Init.h"
#include "journal/Integrity.h"
#include "journal/Salvage.h"

namespace {

using namespace kovrad;

constexpr size_t kMaxBody = 1024 * 1024;
// How long the start waits for the journal's check; past it, replays are answered while the
// check goes on, and new documents wait for it.
constexpr auto kJournalCheckBound = std::chrono::seconds(2);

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

// One kovrad per journal: another one's documents in flight must not be taken for lost.
bool LockJournal(const std::string& path) {
  std::string error;
  if (LockForLife(path + ".lock", error)) return true;
  std::fprintf(stderr, "kovrad: the journal %s cannot be used: %s\n", path.c_str(), error.c_str());
  return false;
}

// --init-journal and --salvage-journal: the journal's explicit steps, each ending kovrad.
int JournalCommand(const TOptions& o) {
  const std::string& path = o.journal;
  if (!LockJournal(path)) return 1;
  std::string error;
  if (o.initJournal) {
    if (!journal::InitJournal(path, error)) {
      std::fprintf(stderr, "kovrad: no journal made: %s\n", error.c_str());
      return 1;
    }
    std::printf("kovrad: made the journal %s; start kovrad with it\n", path.c_str());
    return 0;
  }
  const std::string now = IsoLocal(NowMs());
  std::string stamp;
  for (char c : now.substr(0, 19))
    if (c != '-' && c != ':') stamp += c;
  journal::TSalvageReport report;
  if (!journal::Salvage(path, stamp, now, report, error)) {
    std::fprintf(stderr, "kovrad: the journal %s was not salvaged: %s\n", path.c_str(),
                 error.c_str());
    return 1;
  }
  std::printf("kovrad: %lld row(s) of the journal %s saved into a new journal in its place\n",
              static_cast<long long>(report.rowsSaved), path.c_str());
  std::printf("kovrad: the damaged journal is kept as %s\n", report.keptAs.c_str());
  if (!report.lostKeys.empty()) {
    std::printf(
        "kovrad: %zu key(s) could not be read; each is now unknown (a retry is refused, never "
        "printed): look them up on the printer:\n",
        report.lostKeys.size());
    for (const std::string& key : report.lostKeys) std::printf("  %s\n", key.c_str());
  }
  if (report.keysIncomplete)
    std::printf(
        "kovrad: the key index was damaged too: keys of rows lost with it are missing from the "
        "list\n");
  return 0;
}

// Only virtual printers and no journal named: a journal of their own, made for the run.
bool OwnSimJournal(TOptions& o, std::string& error) {
  if (o.journalGiven) return true;
  for (const TPrinterSettings& p : o.printers)
    if (!p.sim) return true;
  const std::string folder = MakeTemporaryFolder("kovrad-journal-", error);
  if (folder.empty()) return false;
  o.journal = folder + "/journal.db";
  return journal::InitJournal(o.journal, error);
}

bool OpenJournal(TService& s) {
  const std::string& path = s.options.journal;
  std::string error;
  if (!journal::CheckPresent(path, error) || !s.journal.Open(path, error) ||
      !s.journalFiles.Open(path, error)) {
    std::fprintf(stderr, "kovrad: the journal %s cannot be used: %s\n", path.c_str(),
                 error.c_str());
    // Closed, so that a refused start leaves no -wal and -shm of its own beside the journal.
    s.journalFiles.Close();
    s.journal.Close();
    return false;
  }
  // Rows left printing become unknown once the journal has been found whole.
  s.journalCheck.Start([&s, path](std::string& failure) {
    std::vector<std::string> problems;
    std::string error;
    if (!journal::CheckWhole(path, problems, error)) {
      failure = "the journal " + path + " cannot be checked: " + error;
      return false;
    }
    if (!problems.empty()) {
      failure = journal::DamageMessage(path, problems);
      return false;
    }
    const int interrupted = s.journal.RecoverInterrupted(IsoLocal(NowMs()), error);
    if (interrupted < 0) {
      failure = "the journal " + path + " cannot be written: " + error;
      return false;
    }
    if (interrupted > 0)
      std::printf(
          "kovrad: %d document(s) were printing when kovrad stopped; they are now unknown\n",
          interrupted);
    return true;
  });
  if (!s.journalCheck.WaitFor(kJournalCheckBound)) {
    std::printf(
        "kovrad: the journal %s is being checked: replays are answered, new documents wait "
        "until the check has passed\n",
        path.c_str());
  } else if (s.journalCheck.State() != journal::TStartupCheck::TState::Whole) {
    std::fprintf(stderr, "kovrad: %s\n", s.journalCheck.Failure().c_str());
    s.journalFiles.Close();
    s.journal.Close();
    return false;
  }
  std::printf("kovrad: journal %s\n", path.c_str());
  return true;
}

int Run(TService& s) {
  std::string error;
  if (!s.options.tokenFile.empty() && !ReadToken(s.options.tokenFile, s.token, error)) {
    std::fprintf(stderr, "kovrad: %s\n", error.c_str());
    return 2;
  }
  if (!OwnSimJournal(s.options, error)) {
    std::fprintf(stderr, "kovrad: no journal for the virtual printers: %s\n", error.c_str());
    return 1;
  }
  if (!LockJournal(s.options.journal) || !OpenJournal(s)) return 1;
  const std::string library = DriverPath(s.options.library);
  if (!s.driver.Load(library, error)) {
    std::fprintf(stderr, "kovrad: the driver %s: %s\n", library.c_str(), error.c_str());
    return 1;
  }
  std::printf("kovrad: driver %s\n", library.c_str());

  httplib::Server server;
  bool stopRequested = false;
  int boundPort = 0;
  std::mutex stopLock;
  const auto stop = [&] {
    std::lock_guard<std::mutex> hold(stopLock);
    stopRequested = true;
    s.stopping = true;
    server.stop();
    // Idle keep-alive connections would hold the stop until their timeout.
    if (boundPort > 0) s.connections.EndIdle(boundPort);
  };
  OnStopRequest(stop);
  // A check still running that finds damage stops kovrad, as it would have refused to start.
  std::atomic<bool> journalDamaged{false};
  std::thread journalWatch;
  if (s.journalCheck.State() == journal::TStartupCheck::TState::Checking) {
    journalWatch = std::thread([&] {
      if (s.journalCheck.Wait() == journal::TStartupCheck::TState::Whole) {
        std::printf("kovrad: the journal has been checked: whole\n");
        std::fflush(stdout);
        return;
      }
      std::fprintf(stderr, "kovrad: %s\n", s.journalCheck.Failure().c_str());
      journalDamaged = true;
      stop();
    });
  }

  int32_t number = 0;
  for (const TPrinterSettings& settings : s.options.printers)
    s.printers.push_back(std::make_unique<TPrinter>(s.driver, settings, ++number));
  if (!StartSims(s, error)) {
    std::fprintf(stderr, "kovrad: %s\n", error.c_str());
    for (auto& p : s.printers) p->StopAndJoin();
    return 1;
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
    status = 1;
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
  if (journalWatch.joinable()) journalWatch.join();
  if (journalDamaged) status = 1;
  s.journalFiles.Close();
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
    std::fprintf(stderr, "kovrad: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (service.options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool command = service.options.initJournal || service.options.salvageJournal;
  const int status = command ? JournalCommand(service.options) : Run(service);
  // A printer still in its start-up keeps its thread in the driver; the journal is closed
  // and everything else has ended, so leave without waiting for it.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
