/*
 * Runs SQLite's integrity check on a journal, words the damage for the operator and lets a check
 * run on its own thread. The path form of CheckWhole opens a read-only connection and hands it to
 * the other form. TStartupCheck runs the function it is given outside its lock, then stores the
 * outcome under the lock and wakes the waiters.
 */
#include "journal/Integrity.h"

#include "journal/Files.h"
#include "journal/Sql.h"

namespace kovrad::journal {

namespace {

constexpr size_t kProblemsShown = 5;

}  // namespace

// Damage counts as a check that ran: true, with problems filled. False is for failures that say
// nothing about the journal's state, such as a lock held too long by another connection.
bool CheckWhole(sqlite3* db, std::vector<std::string>& problems, std::string& error) {
  problems.clear();
  // integrity_check, not quick_check: it also compares each index with its table, which is
  // what the key lookups rely on. Its cost is in docs/PERFORMANCE.md.
  TQuery check(db, "PRAGMA integrity_check(100)");
  if (!check.ok()) {
    // A database too damaged to read its schema cannot be checked: that is damage too.
    const int code = sqlite3_errcode(db);
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
      problems.push_back(sqlite3_errmsg(db));
      return true;
    }
    error = sqlite3_errmsg(db);
    return false;
  }
  int step;
  while ((step = check.Step()) == SQLITE_ROW) {
    const std::string line = check.Text(0);
    if (line != "ok") problems.push_back(line);
  }
  // The check itself can stop on damage; the problems collected so far are kept and this one is
  // added.
  if (step == SQLITE_CORRUPT || step == SQLITE_NOTADB) {
    problems.push_back(check.Error());
    return true;
  }
  if (step != SQLITE_DONE) {
    error = check.Error();
    return false;
  }
  return true;
}

bool CheckWhole(const std::string& path, std::vector<std::string>& problems, std::string& error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 5000);
  // Every page is read once: a small cache does, and kovrad's memory stays as it was.
  std::string ignored;
  Exec(db, "PRAGMA cache_size=-256", ignored);
  const bool ran = CheckWhole(db, problems, error);
  sqlite3_close(db);
  return ran;
}

std::string DamageMessage(const std::string& path, const std::vector<std::string>& problems) {
  std::string shown;
  for (size_t i = 0; i < problems.size() && i < kProblemsShown; ++i)
    shown += (i ? "; " : "") + problems[i];
  // With 7 problems, five are shown and then "; and 2 more". The check stops at 100 problems, so
  // the real number can be higher.
  if (problems.size() > kProblemsShown)
    shown += "; and " + std::to_string(problems.size() - kProblemsShown) + " more";
  return "the journal " + path + " is damaged (" + shown +
         "). kovrad does not use a damaged journal: a key it cannot read would print again. "
         "Run 'kovrad --salvage-journal --journal " +
         path +
         "': it copies the readable rows into a new journal, keeps the damaged file beside "
         "it and lists the keys it could not read (look those up on the printer before "
         "printing them again)";
}

TStartupCheck::~TStartupCheck() {
  // The thread uses this object's lock and fields, so destruction waits until the check has ended,
  // however long it takes.
  if (thread_.joinable()) thread_.join();
}

void TStartupCheck::Start(TCheck check) {
  thread_ = SignalFreeThread([this, check = std::move(check)] {
    std::string failure;
    // Runs without the lock, so State and WaitFor are not held up for the length of the check.
    const bool whole = check(failure);
    std::lock_guard<std::mutex> hold(lock_);
    // State and reason change under one lock: whoever sees Failed also finds its reason.
    state_ = whole ? TState::Whole : TState::Failed;
    failure_ = failure;
    ended_.notify_all();
  });
}

bool TStartupCheck::WaitFor(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> hold(lock_);
  // The condition also covers a check that ended before this call; false means the bound ran out
  // while still Checking.
  return ended_.wait_for(hold, bound, [this] { return state_ != TState::Checking; });
}

TStartupCheck::TState TStartupCheck::Wait() {
  std::unique_lock<std::mutex> hold(lock_);
  // Start must have been called, since only its thread moves the state on from Checking.
  ended_.wait(hold, [this] { return state_ != TState::Checking; });
  return state_;
}

TStartupCheck::TState TStartupCheck::State() const {
  std::lock_guard<std::mutex> hold(lock_);
  return state_;
}

std::string TStartupCheck::Failure() const {
  std::lock_guard<std::mutex> hold(lock_);
  return failure_;
}

}  // namespace kovrad::journal
