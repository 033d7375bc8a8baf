// Writes of several threads carried by one synced commit. A writer queues its statements and
// waits; the first writer to find no commit under way leads: it runs every write queued by
// then in one transaction, commits and syncs once, and wakes each writer with its own
// outcome. A writer returns only once its commit is on the disk (or has failed), so a row is
// as durable as with a commit of its own; under load one sync carries many rows. While
// several write at once, a leader first waits briefly (at most one commit's time, never
// over 2 ms) until more writers have come than its last group had.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace kovrad::journal {

class TGroupCommit {
 public:
  // A write's statements, run inside the group's transaction; false with SQLite's reason.
  // A write that fails is undone alone and the others in its group go on.
  using TWrite = std::function<bool(std::string& error)>;

  // `dbLock` is the connection's: held while a group runs, so that nobody reads what is not
  // committed yet. `afterCommit` runs under it after each commit that changed rows.
  TGroupCommit(std::mutex& dbLock, std::function<void()> afterCommit)
      : dbLock_(dbLock), afterCommit_(std::move(afterCommit)) {}
  TGroupCommit(const TGroupCommit&) = delete;
  TGroupCommit& operator=(const TGroupCommit&) = delete;

  // Runs `write` in the next group on `db` and waits until that group's commit is on the
  // disk. False with the reason when the write failed or its group could not be committed:
  // then nothing of it is in the journal.
  bool Run(sqlite3* db, const TWrite& write, std::string& error);

  // Commits that changed rows (each one sync of the journal) and the writes they carried.
  uint64_t SyncedCommits() const { return commits_; }
  uint64_t Writes() const { return writes_; }

 private:
  struct TPending {
    const TWrite* write;
    bool done = false;
    bool ok = false;
    std::string error;
  };

  // The leader's work: one transaction for the whole group, under the connection's lock.
  void Commit(sqlite3* db, std::deque<TPending*>& group);

  std::mutex& dbLock_;
  const std::function<void()> afterCommit_;

  // The longest a leader waits for the others of a busy round.
  static constexpr std::chrono::microseconds kLongestGather{2000};

  std::mutex lock_;
  std::condition_variable done_;     // a group's writers: their commit has ended
  std::condition_variable arrived_;  // the leader: a write was queued
  std::deque<TPending*> queued_;
  bool leading_ = false;
  size_t lastGroup_ = 0;
  std::chrono::microseconds lastCommit_{0};
  std::atomic<uint64_t> commits_{0}, writes_{0};
};

}  // namespace kovrad::journal
