// The print service's promises without HTTP: a journal in a temporary file, a scripted
// driver, real printer workers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "Documents.h"
#include "Service.h"
#include "core/PrintService.h"
#include "core/ScriptedDriver.h"
#include "journal/Init.h"
#include "journal/Seal.h"

namespace kovrad {
namespace {

namespace fs = std::filesystem;
using test::TGate;
using test::TScriptedDriver;

// Another process's connection to the journal, holding its write lock.
class TWriteLock {
 public:
  explicit TWriteLock(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~TWriteLock() { Release(); }
  void Release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }
  // Runs one statement on its own connection: a seam for faults inside the journal.
  static void Exec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

 private:
  sqlite3* db_ = nullptr;
};

class PrintService : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kovrad-core-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
    path_ = (dir_ / "journal.db").string();
    std::string error;
    ASSERT_TRUE(journal::InitJournal(path_, error)) << error;
    ASSERT_TRUE(journal_.Open(path_).ok());
    ASSERT_TRUE(trust_.files.Open(path_, error)) << error;
    trust_.check.Start([](std::string&) { return true; });
    // A held lock fails a write quickly.
    journal_.SetBusyTimeout(50);
  }

  void TearDown() override {
    // A printer switched off keeps its worker inside the start-up: let it out first.
    driver_.offline = false;
    for (auto& p : printers_) {
      if (p->View().state == TPrinterState::Offline) WaitFor(*p, TPrinterState::Ready, 5000);
    }
    for (auto& p : printers_) p->StopAndJoin();
    trust_.files.Close();
    journal_.Close();
    fs::remove_all(dir_);
  }

  TPrinter& Printer(bool start = true) {
    TPrinterSettings settings;
    settings.id = "p" + std::to_string(printers_.size() + 1);
    settings.port = "test";
    settings.statusInterval = interval_;
    const auto number = static_cast<int32_t>(printers_.size() + 1);
    printers_.push_back(std::make_unique<TPrinter>(driver_, settings, number));
    TPrinter& p = *printers_.back();
    if (start) {
      p.Start();
      while (p.View().state != TPrinterState::Ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return p;
  }

  static TDocument Document(const std::string& path, const std::string& body) {
    const TKinds& kinds = TKinds::Standard();
    TDocument doc;
    EXPECT_TRUE(kinds.Read(*kinds.ByPath(path), "application/json", body, doc).ok());
    return doc;
  }
  static TDocument Receipt(const std::string& name) {
    return Document("receipt",
                    R"({"items":[{"name":")" + name + R"(","price":100,"quantity":1000}]})");
  }

  // Whether the printer reached the state within `ms`.
  static bool WaitFor(TPrinter& p, TPrinterState state, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (p.View().state != state) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::optional<TJournalEntry> Row(const std::string& key) {
    std::optional<TJournalEntry> row;
    EXPECT_TRUE(journal_.Find(key, row).ok());
    return row;
  }

  fs::path dir_;
  std::string path_;
  TScriptedDriver driver_;
  TJournal journal_;
  std::atomic<bool> stopping_{false};
  TCheckedJournal trust_;
  TPrintService service_{journal_, driver_, stopping_, trust_};
  std::vector<std::unique_ptr<TPrinter>> printers_;
  std::chrono::milliseconds interval_{15000};
};

TEST_F(PrintService, ANewKeyPrintsOnceAndItsRequestIsReplayedFromTheJournal) {
  TPrinter& p = Printer();
  const TOutcome first = service_.Submit(p, "k1", Receipt("Bread"));
  ASSERT_EQ(first.kind, TOutcomeKind::Printed);
  EXPECT_TRUE(first.journal.ok());
  EXPECT_EQ(first.entry.state, TDocumentState::Done);
  EXPECT_EQ(Row("k1")->state, TDocumentState::Done);

  const TOutcome again = service_.Submit(p, "k1", Receipt("Bread"));
  EXPECT_EQ(again.kind, TOutcomeKind::Replayed);
  EXPECT_EQ(again.entry.finishedAt, first.entry.finishedAt);
  EXPECT_EQ(driver_.Printed().size(), 1u);

  // The same key for anything else: another body, another kind, another printer.
  TPrinter& other = Printer();
  EXPECT_EQ(service_.Submit(p, "k1", Receipt("Milk")).kind, TOutcomeKind::KeyConflict);
  EXPECT_EQ(service_.Submit(p, "k1", Document("reports/x", "")).kind, TOutcomeKind::KeyConflict);
  EXPECT_EQ(service_.Submit(other, "k1", Receipt("Bread")).kind, TOutcomeKind::KeyConflict);
  EXPECT_EQ(driver_.Printed().size(), 1u);
}

TEST_F(PrintService, TheDriversAnswerDecidesTheRowsState) {
  TPrinter& p = Printer();
  const struct {
    int32_t result;
    TDocumentState state;
  } cases[] = {{KOVRAT5_OK, TDocumentState::Done},
               {KOVRAT5_PRINTER_REFUSED, TDocumentState::Failed},
               {KOVRAT5_BAD_DOCUMENT, TDocumentState::Failed},
               {KOVRAT5_NO_CONNECTION, TDocumentState::Unknown}};
  for (const auto& c : cases) {
    driver_.result = c.result;
    driver_.message = "answer " + std::to_string(c.result);
    const std::string key = "r" + std::to_string(c.result);
    const TOutcome out = service_.Submit(p, key, Receipt("Tea"));
    ASSERT_EQ(out.kind, TOutcomeKind::Printed);
    EXPECT_EQ(Row(key)->state, c.state) << c.result;
    EXPECT_EQ(Row(key)->message, driver_.message);
    EXPECT_EQ(Row(key)->result, c.result);
  }
}

TEST_F(PrintService, AKeyStillPrintingIsSaidSoAndConcurrentSubmitsPrintOnce) {
  TPrinter& p = Printer();
  TGate started, release;
  driver_.during = [&] {
    started.Open();
    release.Wait();
  };
  std::vector<TOutcome> outcomes(16);
  std::vector<std::thread> clients;
  for (auto& out : outcomes)
    clients.emplace_back([&] { out = service_.Submit(p, "same", Receipt("Salt")); });
  started.Wait();
  EXPECT_EQ(service_.Submit(p, "same", Receipt("Salt")).kind, TOutcomeKind::StillPrinting);
  release.Open();
  for (auto& c : clients) c.join();
  int printed = 0;
  for (const TOutcome& out : outcomes) {
    printed += out.kind == TOutcomeKind::Printed;
    EXPECT_TRUE(out.kind == TOutcomeKind::Printed || out.kind == TOutcomeKind::StillPrinting ||
                out.kind == TOutcomeKind::Replayed);
  }
  EXPECT_EQ(printed, 1);
  EXPECT_EQ(driver_.Printed().size(), 1u);
}

TEST_F(PrintService, APrinterThatCannotTakeItLeavesTheKeyFree) {
  TPrinter& starting = Printer(false);
  TOutcome out = service_.Submit(starting, "free", Receipt("Jam"));
  EXPECT_EQ(out.kind, TOutcomeKind::NotTaken);
  EXPECT_EQ(out.refusal, TRefusal::Starting);
  EXPECT_EQ(out.printer.state, TPrinterState::Starting);
  EXPECT_FALSE(Row("free"));

  // A full queue: the worker is held in a job and 64 more wait behind it.
  TPrinter& busy = Printer();
  TGate running, release;
  ASSERT_EQ(busy.Enqueue([&](int32_t) {
    running.Open();
    release.Wait();
  }),
            TPrinter::TQueued::Yes);
  running.Wait();
  for (size_t i = 0; i < TPrinter::kQueueLimit; ++i)
    ASSERT_EQ(busy.Enqueue([](int32_t) {}), TPrinter::TQueued::Yes);
  out = service_.Submit(busy, "free", Receipt("Jam"));
  EXPECT_EQ(out.refusal, TRefusal::Full);
  EXPECT_FALSE(Row("free"));
  release.Open();
  // Let the queue run out first, or the next one could still find it full.
  for (int i = 0; i < 1000 && busy.View().queued > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  stopping_ = true;
  EXPECT_EQ(service_.Submit(busy, "free", Receipt("Jam")).refusal, TRefusal::Stopping);
  stopping_ = false;
  EXPECT_EQ(service_.Submit(busy, "free", Receipt("Jam")).kind, TOutcomeKind::Printed);
  EXPECT_EQ(driver_.Printed().size(), 1u);
}

TEST_F(PrintService, AnOutcomeTheJournalCannotTakeIsKeptAnsweredRetriedAndHoldsFiscalWork) {
  TPrinter& p = Printer();
  std::unique_ptr<TWriteLock> lock;
  driver_.during = [&] {
    if (!lock) lock = std::make_unique<TWriteLock>(path_);
  };
  const TOutcome printed = service_.Submit(p, "held", Receipt("Oil"));
  ASSERT_EQ(printed.kind, TOutcomeKind::Printed);
  EXPECT_EQ(printed.entry.state, TDocumentState::Done);  // what the printer said
  EXPECT_FALSE(printed.journal.ok());                    // and that it is not recorded
  EXPECT_NE(printed.journal.message().find("locked"), std::string::npos)
      << printed.journal.message();

  // Every replay gets the kept outcome, never "still printing".
  const TOutcome replay = service_.Submit(p, "held", Receipt("Oil"));
  EXPECT_EQ(replay.kind, TOutcomeKind::Replayed);
  EXPECT_EQ(replay.entry.state, TDocumentState::Done);
  EXPECT_FALSE(replay.journal.ok());
  EXPECT_EQ(service_.Submit(p, "held", Receipt("Vinegar")).kind, TOutcomeKind::KeyConflict);

  // No new fiscal document on that printer; text still prints, another printer still works.
  const TOutcome held = service_.Submit(p, "next", Receipt("Rice"));
  EXPECT_EQ(held.kind, TOutcomeKind::NotTaken);
  EXPECT_EQ(held.refusal, TRefusal::JournalBehind);
  EXPECT_NE(held.error.message().find("held"), std::string::npos);
  EXPECT_EQ(service_.Submit(p, "", Document("text", R"({"lines":["hi"]})")).kind,
            TOutcomeKind::Printed);
  EXPECT_EQ(driver_.Printed().size(), 2u);
  EXPECT_FALSE(service_.RetryKept().ok());

  lock->Release();
  EXPECT_TRUE(service_.RetryKept().ok());
  EXPECT_EQ(service_.KeptCount(), 0u);
  EXPECT_EQ(Row("held")->state, TDocumentState::Done);
  EXPECT_EQ(service_.Submit(p, "held", Receipt("Oil")).journal.ok(), true);
  EXPECT_EQ(service_.Submit(p, "next", Receipt("Rice")).kind, TOutcomeKind::Printed);
}

TEST_F(PrintService, TheBackgroundRetryRecordsTheKeptOutcome) {
  TPrinter& p = Printer();
  std::unique_ptr<TWriteLock> lock;
  driver_.during = [&] {
    if (!lock) lock = std::make_unique<TWriteLock>(path_);
  };
  service_.StartRetrying(std::chrono::milliseconds(10));
  ASSERT_FALSE(service_.Submit(p, "later", Receipt("Oats")).journal.ok());
  lock->Release();
  for (int i = 0; i < 500 && Row("later")->state == TDocumentState::Printing; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Row("later")->state, TDocumentState::Done);
  service_.StopRetrying();
}

TEST_F(PrintService, AFailedForgetIsReportedAndTheKeyIsFreedOnceTheJournalTakesIt) {
  TWriteLock::Exec(path_,
                   "CREATE TRIGGER no_delete BEFORE DELETE ON documents "
                   "BEGIN SELECT RAISE(FAIL, 'the disk is full'); END");
  TPrinter& starting = Printer(false);
  const TOutcome out = service_.Submit(starting, "stuck", Receipt("Tea"));
  EXPECT_EQ(out.kind, TOutcomeKind::NotTaken);
  EXPECT_NE(out.journal.message().find("the disk is full"), std::string::npos);
  // The row cannot go, and the key is not taken for a printed one meanwhile.
  TPrinter& ready = Printer();
  EXPECT_EQ(service_.Submit(ready, "stuck", Receipt("Tea")).kind, TOutcomeKind::JournalError);

  TWriteLock::Exec(path_, "DROP TRIGGER no_delete");
  EXPECT_EQ(service_.Submit(ready, "stuck", Receipt("Tea")).kind, TOutcomeKind::Printed);
  EXPECT_EQ(driver_.Printed().size(), 1u);
}

TEST_F(PrintService, WhileTheJournalIsCheckedKeysAreReplayedAndANewOneWaitsForTheCheck) {
  TPrinter& p = Printer();
  ASSERT_EQ(service_.Submit(p, "old", Receipt("Tea")).kind, TOutcomeKind::Printed);

  // A later start whose check is still running, then finds damage.
  TCheckedJournal checking;
  TGate release;
  checking.check.Start([&](std::string& failure) {
    release.Wait();
    failure = "the journal is damaged";
    return false;
  });
  TPrintService service{journal_, driver_, stopping_, checking};
  EXPECT_EQ(service.Submit(p, "old", Receipt("Tea")).kind, TOutcomeKind::Replayed);
  // Text needs no journal and is not held.
  EXPECT_EQ(service.Submit(p, "", Document("text", R"({"lines":["hi"]})")).kind,
            TOutcomeKind::Printed);

  TOutcome fresh;
  std::thread client([&] { fresh = service.Submit(p, "new", Receipt("Tea")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(checking.check.State(), journal::TStartupCheck::TState::Checking);
  release.Open();
  client.join();
  EXPECT_EQ(fresh.kind, TOutcomeKind::NotTaken);
  EXPECT_EQ(fresh.refusal, TRefusal::JournalUnverified);
  EXPECT_EQ(fresh.error.message(), "the journal is damaged");
  EXPECT_FALSE(Row("new"));
  EXPECT_EQ(driver_.Printed().size(), 2u);
}

TEST_F(PrintService, AJournalNoLongerAtItsPathTakesNoNewKeyButAnswersKnownOnes) {
  TPrinter& p = Printer();
  ASSERT_EQ(service_.Submit(p, "old", Receipt("Tea")).kind, TOutcomeKind::Printed);
  // Moved away (the files stay open under kovrad, as a deleted journal would on Linux).
  fs::rename(path_, path_ + ".moved");
  const TOutcome out = service_.Submit(p, "new", Receipt("Tea"));
  EXPECT_EQ(out.kind, TOutcomeKind::NotTaken);
  EXPECT_EQ(out.refusal, TRefusal::JournalReplaced);
  EXPECT_NE(out.error.message().find("no longer the file kovrad opened"), std::string::npos)
      << out.error.message();
  EXPECT_EQ(service_.Submit(p, "old", Receipt("Tea")).kind, TOutcomeKind::Replayed);
  EXPECT_EQ(driver_.Printed().size(), 1u);
  fs::rename(path_ + ".moved", path_);
}

TEST_F(PrintService, AJournalThatCannotBeWrittenRefusesBeforeThePrinterIsAsked) {
  TPrinter& p = Printer();
  TWriteLock lock(path_);
  const TOutcome out = service_.Submit(p, "nope", Receipt("Tea"));
  EXPECT_EQ(out.kind, TOutcomeKind::JournalError);
  EXPECT_NE(out.error.message().find("the journal cannot be written"), std::string::npos);
  EXPECT_TRUE(driver_.Printed().empty());
}

TEST_F(PrintService, AnIdlePrinterSwitchedOffGoesOfflineRefusesAtOnceAndComesBackByItself) {
  interval_ = std::chrono::milliseconds(20);
  TPrinter& p = Printer();
  EXPECT_EQ(service_.Submit(p, "before", Receipt("Bread")).kind, TOutcomeKind::Printed);

  driver_.offline = true;
  ASSERT_TRUE(WaitFor(p, TPrinterState::Offline, 2000));
  EXPECT_EQ(p.View().message, "no link");  // the driver's word, from its dialog
  const TOutcome out = service_.Submit(p, "meanwhile", Receipt("Milk"));
  EXPECT_EQ(out.kind, TOutcomeKind::NotTaken);
  EXPECT_EQ(out.refusal, TRefusal::Offline);
  EXPECT_EQ(out.printer.state, TPrinterState::Offline);
  EXPECT_FALSE(Row("meanwhile"));  // nothing for a person to settle
  EXPECT_EQ(p.Run([](int32_t) {}), TPrinter::TQueued::Offline);

  // Closed and started again: ready once it answers, and the same key prints.
  driver_.offline = false;
  ASSERT_TRUE(WaitFor(p, TPrinterState::Ready, 2000));
  EXPECT_EQ(driver_.Count("done"), 1);
  EXPECT_EQ(driver_.Count("init"), 2);
  EXPECT_EQ(p.View().restarts, 1u);
  EXPECT_EQ(service_.Submit(p, "meanwhile", Receipt("Milk")).kind, TOutcomeKind::Printed);
  EXPECT_EQ(driver_.Printed().size(), 2u);
}

TEST_F(PrintService, IdlePollsKeepTheIntervalSoASwitchedOffPrinterIsOfflineWithinOne) {
  interval_ = std::chrono::milliseconds(25);
  TPrinter& p = Printer();
  // Within the interval the printer's last answer stands: the document goes straight out.
  int polls = driver_.Count("poll");
  EXPECT_EQ(service_.Submit(p, "fresh", Receipt("Tea")).kind, TOutcomeKind::Printed);
  EXPECT_EQ(driver_.Count("poll"), polls);

  // All well or not, an idle printer is asked every interval: no back-off.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_GE(driver_.Count("poll") - polls, 12);

  // Switched off: offline at the next poll, and a document then is refused before anything
  // is sent.
  driver_.offline = true;
  const auto off = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor(p, TPrinterState::Offline, 1000));
  EXPECT_LT(std::chrono::steady_clock::now() - off, std::chrono::milliseconds(25 + 300));
  const TOutcome out = service_.Submit(p, "stale", Receipt("Tea"));
  ASSERT_EQ(out.kind, TOutcomeKind::NotTaken);
  EXPECT_EQ(out.refusal, TRefusal::Offline);
  EXPECT_FALSE(Row("stale"));
  EXPECT_EQ(driver_.Printed().size(), 1u);
}

TEST_F(PrintService, ALineLostInsideADocumentLeavesItUnknownAndRefusesTheQueueBehindIt) {
  TPrinter& p = Printer();
  TGate started, release;
  std::atomic<bool> once{false};
  driver_.during = [&] {
    if (once.exchange(true)) return;
    started.Open();
    release.Wait();
    driver_.offline = true;  // the line goes in the middle of it
  };
  TOutcome cut, behind;
  std::thread first([&] { cut = service_.Submit(p, "cut", Receipt("Salt")); });
  started.Wait();
  std::thread second([&] { behind = service_.Submit(p, "behind", Receipt("Jam")); });
  while (p.View().queued == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  release.Open();
  first.join();
  second.join();
  EXPECT_EQ(cut.entry.state, TDocumentState::Unknown);  // it may have printed
  EXPECT_EQ(behind.kind, TOutcomeKind::NotTaken);       // it cannot have
  EXPECT_EQ(behind.refusal, TRefusal::Offline);
  EXPECT_FALSE(Row("behind"));
  EXPECT_EQ(p.View().state, TPrinterState::Offline);
}

TEST_F(PrintService, APrinterThatAnswersButRefusesIsAProblemUntilItPrintsAgain) {
  interval_ = std::chrono::milliseconds(20);
  TPrinter& p = Printer();
  driver_.shift = KOVRAT5_SHIFT_TOO_LONG;
  ASSERT_TRUE(WaitFor(p, TPrinterState::Problem, 2000));
  EXPECT_NE(p.View().message.find("24 hours"), std::string::npos);
  driver_.shift = KOVRAT5_SHIFT_OPEN;
  ASSERT_TRUE(WaitFor(p, TPrinterState::Ready, 2000));

  driver_.result = KOVRAT5_PRINTER_REFUSED;
  driver_.message = "no paper";
  EXPECT_EQ(service_.Submit(p, "out", Receipt("Tea")).entry.state, TDocumentState::Failed);
  // The answer comes from inside the job; the worker settles the state right after it.
  ASSERT_TRUE(WaitFor(p, TPrinterState::Problem, 2000));
  EXPECT_EQ(p.View().message, "no paper");
  // Still taken: only the printer knows when the paper is back.
  driver_.result = KOVRAT5_OK;
  EXPECT_EQ(service_.Submit(p, "in", Receipt("Tea")).entry.state, TDocumentState::Done);
  EXPECT_TRUE(WaitFor(p, TPrinterState::Ready, 2000));
}

TEST_F(PrintService, OutcomesAndStateChangesAreToldAndTheJournalsCountsFollowThem) {
  interval_ = std::chrono::milliseconds(25);
  // Shared with the callbacks: a printer left starting at the end is not waited for, and may
  // still tell after this body has returned.
  struct TTold {
    std::mutex lock;
    std::vector<std::string> lines;  // "printer state" and "document key state", in order
  };
  const auto shared = std::make_shared<TTold>();
  std::mutex& lock = shared->lock;
  std::vector<std::string>& told = shared->lines;
  service_.OnOutcome([shared](const TJournalEntry& e) {
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->lines.push_back("document " + e.key + " " + DocumentStateName(e.state));
  });
  TPrinter& p = Printer(false);
  p.OnChange([shared](const TPrinterView& v) {
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->lines.push_back(std::string("printer ") + StateName(v.state));
  });
  p.Start();
  ASSERT_TRUE(WaitFor(p, TPrinterState::Ready, 2000));
  const auto count = [&](TDocumentState state) {
    return service_.Counts().Snapshot()[{"p1", "receipt", state}];
  };

  ASSERT_EQ(service_.Submit(p, "k1", Receipt("Bread")).kind, TOutcomeKind::Printed);
  EXPECT_EQ(count(TDocumentState::Done), 1);
  EXPECT_EQ(count(TDocumentState::Printing), 0);
  // The answer comes before the worker has finished with the job: switched off only after.
  ASSERT_TRUE(WaitFor(p, TPrinterState::Ready, 2000));

  driver_.offline = true;
  ASSERT_TRUE(WaitFor(p, TPrinterState::Offline, 2000));
  EXPECT_EQ(service_.Submit(p, "k2", Receipt("Milk")).kind, TOutcomeKind::NotTaken);
  // Refused before anything was sent: no row, nothing counted.
  EXPECT_EQ(count(TDocumentState::Printing), 0);
  EXPECT_EQ(count(TDocumentState::Unknown), 0);

  std::lock_guard<std::mutex> hold(lock);
  const std::vector<std::string> expected = {
      "printer ready", "printer printing", "document k1 done", "printer ready", "printer offline"};
  ASSERT_GE(told.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(told.begin(), told.begin() + 4),
            std::vector<std::string>(expected.begin(), expected.begin() + 4));
  EXPECT_NE(std::find(told.begin(), told.end(), "printer offline"), told.end());
  EXPECT_EQ(std::count(told.begin(), told.end(), "document k1 done"), 1);
}

TEST_F(PrintService, PrintersPrintingAtOnceShareCommitsAndTheSealFollowsEveryRow) {
  constexpr int kPrinters = 8, kEach = 25;
  std::vector<TPrinter*> printers;
  for (int i = 0; i < kPrinters; ++i) printers.push_back(&Printer());
  // Each document waits a little at the printer, as a real one does, so that rows of
  // several printers meet at the journal.
  driver_.during = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  std::vector<std::thread> clients;
  std::atomic<int> done{0};
  for (int i = 0; i < kPrinters; ++i) {
    clients.emplace_back([&, i] {
      for (int n = 0; n < kEach; ++n) {
        const std::string key = "p" + std::to_string(i) + "-" + std::to_string(n);
        const TOutcome out = service_.Submit(*printers[i], key, Receipt("Tea"));
        done += out.kind == TOutcomeKind::Printed && out.journal.ok() &&
                out.entry.state == TDocumentState::Done;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(done, kPrinters * kEach);
  // A row committed when its writer returned: every one is found done.
  for (int i = 0; i < kPrinters; ++i)
    EXPECT_EQ(Row("p" + std::to_string(i) + "-" + std::to_string(kEach - 1))->state,
              TDocumentState::Done);
  EXPECT_EQ(journal_.GroupedWrites(), 2u * kPrinters * kEach);
  EXPECT_LT(journal_.SyncedCommits(), journal_.GroupedWrites());
  journal_.Close();
  // The seal holds the journal's count after its last commit: the next start accepts it.
  std::string identity, error;
  int64_t sealed = 0;
  ASSERT_TRUE(journal::TSeal::Read(journal::TSeal::PathFor(path_), identity, sealed, error))
      << error;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT changes FROM journal_seal", -1, &q, nullptr);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_EQ(sealed, sqlite3_column_int64(q, 0));
  EXPECT_EQ(sealed, 2 * kPrinters * kEach);
  sqlite3_finalize(q);
  sqlite3_close(db);
  ASSERT_TRUE(journal_.Open(path_).ok());
}

}  // namespace
}  // namespace kovrad
