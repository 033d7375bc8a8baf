// kovrad: the KOVRA-T5 printers behind an HTTP/JSON service with a durable journal, so that any
// client prints with one request and can always retry it safely.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Check.h"
#include "Console.h"
#include "Platform.h"
#include "Service.h"
#include "SimPrinter.h"
#include "StartFailure.h"
#include "Time.h"
#include "api/Api.h"
#include "api/Events.h"
#include "http/Server.h"
#include "journal/Init.h"
#include "journal/Salvage.h"
#ifdef _WIN32
#include "WinService_win32.h"
#endif

namespace {

using namespace kovrad;

// How long the start waits for the journal's check; past it, replays are answered while the
// check goes on, and new documents wait for it.
constexpr auto kJournalCheckBound = std::chrono::seconds(2);

// The folders made for this run alone (the virtual printers' own journal and tapes): removed
// with all in them when the run ends, so that a --sim run leaves nothing behind.
std::vector<std::string>& RunFolders() {
  static std::vector<std::string> folders;
  return folders;
}

void RemoveRunFolders() {
  for (const std::string& folder : RunFolders()) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec)
      std::fprintf(stderr, "kovrad: %s cannot be removed: %s\n", folder.c_str(),
                   ec.message().c_str());
    else
      std::printf("kovrad: removed %s\n", folder.c_str());
  }
  RunFolders().clear();
  std::fflush(stdout);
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
    if (folder.empty()) {
      if ((folder = MakeTemporaryFolder("kovrad-sim-", error)).empty())
        return TStatus::Error(TStatusKind::System, error);
      RunFolders().push_back(folder);
    }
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
    std::printf(
        "kovrad: virtual printers keep their tapes in %s%s\n", folder.c_str(),
        s.options.simDir.empty() ? " (removed at a clean stop; --sim-dir DIR keeps them)" : "");
  return {};
}

// One kovrad per journal: another one's documents in flight must not be taken for lost.
bool LockJournal(const std::string& path) {
  std::string error;
  if (LockForLife(path + ".lock", error)) return true;
  std::fprintf(stderr, "kovrad: the journal %s cannot be used: %s\n", path.c_str(), error.c_str());
  return false;
}

// --init-journal and --salvage-journal: the journal's explicit steps, each ending kovrad.
int JournalCommand(const TServiceOptions& o) {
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
TStatus OwnSimJournal(TServiceOptions& o) {
  if (o.journalGiven) return {};
  for (const TPrinterSettings& p : o.printers)
    if (!p.sim) return {};
  std::string error;
  const std::string folder = MakeTemporaryFolder("kovrad-journal-", error);
  if (folder.empty()) return TStatus::Error(TStatusKind::System, error);
  RunFolders().push_back(folder);
  std::printf(
      "kovrad: the virtual printers' journal is for this run only: in %s, removed with its folder "
      "at a clean stop (--journal PATH keeps one)\n",
      folder.c_str());
  o.journal = folder + "/journal.db";
  if (!journal::InitJournal(o.journal, error)) return TStatus::Error(TStatusKind::Storage, error);
  return {};
}

// The start's check of the journal, on a thread of its own: every page and index read, then
// the documents a stop interrupted marked unknown.
void StartJournalCheck(TService& s) {
  const std::string path = s.options.journal;
  s.journalTrust.check.Start([&s, path](std::string& failure) {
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
    int interrupted = 0;
    if (TStatus recovered = s.journal.RecoverInterrupted(IsoLocal(NowMs()), interrupted);
        !recovered.ok()) {
      failure = "the journal " + path + " cannot be written: " + recovered.message();
      return false;
    }
    std::vector<TDocumentCount> counts;
    if (TStatus counted = s.journal.Count(counts); !counted.ok()) {
      failure = "the journal " + path + " cannot be read: " + counted.message();
      return false;
    }
    s.core.Counts().Load(counts);
    if (interrupted > 0)
      std::printf(
          "kovrad: %d document(s) were printing when kovrad stopped; they are now unknown\n",
          interrupted);
    return true;
  });
}

// At a clean stop: how many synced commits carried the journal's writes (several printers'
// writes share one under load).
void SayJournalCommits(TService& s) {
  std::printf("kovrad: the journal took %llu writes in %llu synced commits\n",
              static_cast<unsigned long long>(s.journal.GroupedWrites()),
              static_cast<unsigned long long>(s.journal.SyncedCommits()));
}

void CloseJournal(TService& s) {
  s.journalTrust.files.Close();
  s.journal.Close();
}

// One kovrad per journal, there already (never made here), open, the same journal as last
// time, and whole; or the start is refused, saying why.
TStartFailure OpenJournal(TService& s) {
  const std::string& path = s.options.journal;
  if (!LockJournal(path)) return kFailJournalLocked;
  std::string error;
  TStatus opened;
  if (!journal::CheckPresent(path, error))
    opened = TStatus::Error(TStatusKind::Damaged, error);
  else if (opened = s.journal.Open(path); opened.ok() && !s.journalTrust.files.Open(path, error))
    opened = TStatus::Error(TStatusKind::System, error);
  if (!opened.ok()) {
    std::fprintf(stderr, "kovrad: the journal %s cannot be used: %s\n", path.c_str(),
                 opened.message().c_str());
    // Closed, so that a refused start leaves no -wal and -shm of its own beside the journal.
    CloseJournal(s);
    return kFailJournal;
  }
  StartJournalCheck(s);
  if (!s.journalTrust.check.WaitFor(kJournalCheckBound)) {
    std::printf(
        "kovrad: the journal %s is being checked: replays are answered, new documents wait "
        "until the check has passed\n",
        path.c_str());
  } else if (s.journalTrust.check.State() != journal::TStartupCheck::TState::Whole) {
    std::fprintf(stderr, "kovrad: %s\n", s.journalTrust.check.Failure().c_str());
    CloseJournal(s);
    return kFailJournal;
  }
  std::printf("kovrad: journal %s\n", path.c_str());
  return kStarted;
}

// A check still running at start that then finds damage stops kovrad, as it would have
// refused to start.
class TJournalWatch {
 public:
  TJournalWatch(TService& s, std::function<void()> stop) {
    if (s.journalTrust.check.State() != journal::TStartupCheck::TState::Checking) return;
    thread_ = std::thread([this, &s, stop] {
      if (s.journalTrust.check.Wait() == journal::TStartupCheck::TState::Whole) {
        std::printf("kovrad: the journal has been checked: whole\n");
        std::fflush(stdout);
        return;
      }
      std::fprintf(stderr, "kovrad: %s\n", s.journalTrust.check.Failure().c_str());
      damaged_ = true;
      stop();
    });
  }
  ~TJournalWatch() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool Damaged() const { return damaged_; }

 private:
  std::atomic<bool> damaged_{false};
  std::thread thread_;
};

// The driver's rotated logs of each printer are kept beside the journal, in driver-logs.
void KeepDriverLogs(TService& s) {
  const std::string library = host::DriverPath(s.options.library);
  const std::filesystem::path folder =
      std::filesystem::path(s.options.journal).parent_path() / "driver-logs";
  for (auto& p : s.printers)
    p->KeepDriverLogs(std::make_unique<TDriverLogKeeper>(DriverOldLogPath(library, p->Number()),
                                                         folder.string()));
}

bool StartPrinters(TService& s) {
  int32_t number = 0;
  for (const TPrinterSettings& settings : s.options.printers)
    s.printers.push_back(std::make_unique<TPrinter>(s.printerDriver, settings, ++number));
  PublishServiceEvents(s);
  KeepDriverLogs(s);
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
  if (TStatus opened = api.AccessLog().Open(s.options.accessLog); !opened.ok()) {
    std::fprintf(stderr, "kovrad: %s\n", opened.message().c_str());
    return kFailSettings;
  }
  const auto stop = std::make_shared<TStopRequest>();
  const auto stopNow = [stop, &s] {
    std::lock_guard<std::mutex> hold(stop->lock);
    stop->asked = true;
    s.stopping = true;
    // Idle connections end at once; the ones inside a request still write their answers.
    if (stop->server) stop->server->Stop();
  };
  OnStopRequest(stopNow);
  TJournalWatch journalWatch(s, stopNow);
  started = StartPrinters(s);
  if (!started) return kFailSim;
  // Every request passes the gate; the console's files are kovrad's own, the rest the API's.
  http::TServer server(
      [&api](const http::TRequest& req, http::TResponse& res) {
        const auto began = std::chrono::steady_clock::now();
        if (!api.Gate(req, res) && !ServeConsole(req, res)) api.Handle(req, res);
        api.Served(req, res, std::chrono::steady_clock::now() - began);
      },
      ServerSettings(s));
  stop->Attach(&server);
  std::string error;
  int status = 0;
  if (!server.Listen(error)) {
    std::fprintf(stderr, "kovrad: cannot listen on %s:%d\n", s.options.host.c_str(),
                 s.options.port);
    status = kFailListen;
  } else {
    const bool v6 = s.options.host.find(':') != std::string::npos;
    std::printf("kovrad: listening on http://%s%s%s:%d\n", v6 ? "[" : "", s.options.host.c_str(),
                v6 ? "]" : "", server.Port());
    std::fflush(stdout);
    // Returns at once when the stop came first.
    server.Serve();
  }
  stop->Attach(nullptr);
  s.events.Stop();
  journalWatch.Join();
  return status != kStarted ? status : journalWatch.Damaged() ? kFailJournal : kStarted;
}

int Run(TService& s) {
  // Whichever way the run ends here, its own folders go with it.
  struct TRemoveAtEnd {
    ~TRemoveAtEnd() { RemoveRunFolders(); }
  } removeAtEnd;
  if (!s.options.tokenFile.empty()) {
    if (TStatus read = ReadToken(s.options.tokenFile, s.token); !read.ok()) {
      std::fprintf(stderr, "kovrad: %s\n", read.message().c_str());
      return kFailSettings;
    }
  }
  if (TStatus own = OwnSimJournal(s.options); !own.ok()) {
    std::fprintf(stderr, "kovrad: no journal for the virtual printers: %s\n",
                 own.message().c_str());
    return kFailJournal;
  }
  if (const TStartFailure journal = OpenJournal(s); journal != kStarted) return journal;
  const std::string library = host::DriverPath(s.options.library);
  std::string error;
  if (!s.driver.Load(library, error)) {
    std::fprintf(stderr, "kovrad: the driver %s: %s\n", library.c_str(), error.c_str());
    return kFailDriver;
  }
  std::printf("kovrad: driver %s\n", library.c_str());
  s.printerDriver.SetLibraryPath(library);
  if (const std::string missing = MissingPrinters(s.options); !missing.empty())
    std::printf("kovrad: %s; serving without printers until then\n", missing.c_str());
  bool started = false;
  const int status = Serve(s, started);
  if (!started) return status;
  // No new documents from here on; the ones taken are printed and journaled.
  s.stopping = true;
  for (auto& p : s.printers) p->StopAndJoin();
  s.core.StopRetrying();
  SayJournalCommits(s);
  CloseJournal(s);
  RemoveRunFolders();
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
  // Explicit, never tried first: the dispatcher takes long to fail in a console.
  if (ServiceModeRequested(args)) std::_Exit(RunAsWindowsService(args, service, Run));
#endif
  if (!ParseOptions(args, service.options, error)) {
    // A mistake in the file is the file's: the usage text would not help with it.
    std::fprintf(stderr, "kovrad: %s\n%s", error.c_str(),
                 service.options.configFailed ? "" : Usage().c_str());
    return 2;
  }
  if (service.options.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (service.options.check) return CheckSettingsAndSay(service.options);
  const bool command = service.options.initJournal || service.options.salvageJournal;
  const int status = command ? JournalCommand(service.options) : ConsoleExitStatus(Run(service));
  // A printer still in its start-up keeps its thread in the driver; the journal is closed
  // and everything else has ended, so leave without waiting for it.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
