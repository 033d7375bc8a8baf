#include "journal/GroupCommit.h"

#include <algorithm>

#include "journal/Sql.h"

namespace kovrad::journal {

bool TGroupCommit::Run(sqlite3* db, const TWrite& write, std::string& error) {
  TPending mine{&write, false, false, {}};
  std::unique_lock<std::mutex> hold(lock_);
  queued_.push_back(&mine);
  if (leading_) arrived_.notify_one();
  done_.wait(hold, [&] { return mine.done || !leading_; });
  if (!mine.done) {
    // Nobody commits: this writer takes every write queued so far, its own among them.
    leading_ = true;
    if (lastGroup_ > 1) {
      // Several writers at once: the others of this round join before the sync, for at
      // most as long as a commit takes. A lone writer never waits here.
      const auto until = std::chrono::steady_clock::now() + std::min(lastCommit_, kLongestGather);
      arrived_.wait_until(hold, until, [&] { return queued_.size() > lastGroup_; });
    }
    std::deque<TPending*> group;
    group.swap(queued_);
    lastGroup_ = group.size();
    hold.unlock();
    const auto started = std::chrono::steady_clock::now();
    try {
      Commit(db, group);
    } catch (...) {
      // Never a group left without its outcome (its writers would wait for ever), nor its
      // transaction left open.
      std::lock_guard<std::mutex> connection(dbLock_);
      if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      for (TPending* p : group) {
        p->ok = false;
        p->error = "the journal's commit failed (out of memory)";
      }
    }
    const auto took = std::chrono::steady_clock::now() - started;
    hold.lock();
    lastCommit_ = std::chrono::duration_cast<std::chrono::microseconds>(took);
    for (TPending* p : group) p->done = true;
    leading_ = false;
    hold.unlock();
    // The others of this group return; one of those queued meanwhile leads the next.
    done_.notify_all();
  }
  if (!mine.ok) error = mine.error;
  return mine.ok;
}

void TGroupCommit::Commit(sqlite3* db, std::deque<TPending*>& group) {
  std::lock_guard<std::mutex> hold(dbLock_);
  const auto failAll = [&group](const std::string& why) {
    for (TPending* p : group) {
      if (p->ok || p->error.empty()) p->error = why;
      p->ok = false;
    }
  };
  std::string error;
  if (!Exec(db, "BEGIN IMMEDIATE", error)) return failAll(error);
  const int64_t before = sqlite3_total_changes64(db);
  for (TPending* p : group) {
    if (!Exec(db, "SAVEPOINT one_write", error)) {
      p->error = error;
      continue;
    }
    bool ok = false;
    try {
      ok = (*p->write)(p->error);
    } catch (...) {
      p->error = "the write could not be made (out of memory)";
    }
    if (sqlite3_get_autocommit(db)) {
      // SQLite ended the transaction itself (a disk or memory fault): what the group wrote
      // before is gone with it, and none of the group is committed.
      failAll(p->error.empty() ? "the journal's transaction was rolled back" : p->error);
      return;
    }
    if (ok) {
      p->ok = Exec(db, "RELEASE one_write", error);
      if (!p->ok) p->error = error;
    } else if (!Exec(db, "ROLLBACK TO one_write", error) || !Exec(db, "RELEASE one_write", error)) {
      // Its statements could not be undone alone: nothing of the group is kept.
      Exec(db, "ROLLBACK", error);
      failAll(p->error);
      return;
    }
  }
  if (!Exec(db, "COMMIT", error)) {
    std::string ignored;
    if (!sqlite3_get_autocommit(db)) Exec(db, "ROLLBACK", ignored);
    failAll(error);
    return;
  }
  if (sqlite3_total_changes64(db) == before) return;  // nothing written: nothing synced
  ++commits_;
  for (TPending* p : group) writes_ += p->ok ? 1 : 0;
  if (afterCommit_) afterCommit_();
}

}  // namespace kovrad::journal
