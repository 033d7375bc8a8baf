// Writes of several threads in one synced commit: each writer learns its own outcome, and a
// group that cannot be committed reports no writer's success.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Support.h"
#include "journal/GroupCommit.h"
#include "journal/Sql.h"

namespace kovrad::journal {
namespace {

using namespace test;

class GroupCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open((folder_ / "j.db").c_str(), &db_), SQLITE_OK);
    RunSql(db_, "PRAGMA journal_mode=WAL; CREATE TABLE t(k TEXT PRIMARY KEY)");
  }
  void TearDown() override { sqlite3_close(db_); }

  TGroupCommit::TWrite Insert(const std::string& key) {
    return [this, key](std::string& error) {
      return Exec(db_, "INSERT INTO t VALUES('" + key + "')", error);
    };
  }

  struct TResult {
    bool ok = false;
    std::string error;
  };

  // A first writer whose write waits until every other writer is on its way, so that the
  // others are queued while it commits and go in one group after it.
  std::vector<TResult> RunTogether(const std::vector<TGroupCommit::TWrite>& writes) {
    std::vector<TResult> results(writes.size() + 1);
    std::atomic<bool> firstInside{false};
    std::atomic<size_t> entered{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      results[0].ok = group_.Run(
          db_,
          [&](std::string& error) {
            firstInside = true;
            while (entered < writes.size()) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return Exec(db_, "INSERT INTO t VALUES('first')", error);
          },
          results[0].error);
    });
    for (size_t i = 0; i < writes.size(); ++i) {
      threads.emplace_back([&, i] {
        while (!firstInside) std::this_thread::yield();
        ++entered;
        results[i + 1].ok = group_.Run(db_, writes[i], results[i + 1].error);
      });
    }
    for (std::thread& t : threads) t.join();
    return results;
  }

  int64_t Rows() { return Count(db_, "SELECT count(*) FROM t"); }

  TFolder folder_;
  sqlite3* db_ = nullptr;
  std::mutex dbLock_;
  int sealed_ = 0;
  TGroupCommit group_{dbLock_, [this] { ++sealed_; }};
};

TEST_F(GroupCommit, WritersQueuedTogetherShareOneCommitAndAFailedWriteIsUndoneAlone) {
  const auto results = RunTogether({Insert("a"), Insert("b"),
                                    // Its first row is undone with it: a write is all or nothing.
                                    [this](std::string& error) {
                                      return Exec(db_, "INSERT INTO t VALUES('c')", error) &&
                                             Exec(db_, "INSERT INTO t VALUES('a2'), ('a2')", error);
                                    },
                                    Insert("d")});
  for (size_t i : {0, 1, 2, 4}) EXPECT_TRUE(results[i].ok) << i << ": " << results[i].error;
  EXPECT_FALSE(results[3].ok);
  EXPECT_NE(results[3].error.find("UNIQUE"), std::string::npos) << results[3].error;
  std::string error;
  EXPECT_EQ(*QueryText(db_, "SELECT group_concat(k, ',') FROM (SELECT k FROM t ORDER BY k)", error),
            "a,b,d,first");
  // The first writer's commit, then one for the four queued behind it.
  EXPECT_EQ(group_.SyncedCommits(), 2u);
  EXPECT_EQ(group_.Writes(), 4u);
  EXPECT_EQ(sealed_, 2);
}

TEST_F(GroupCommit, AGroupThatCannotBeCommittedFailsEveryWriterInIt) {
  const struct {
    const char* what;
    bool refuseCommit;  // the commit itself fails
  } cases[] = {{"the commit is refused", true}, {"SQLite ends the transaction inside", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.refuseCommit)
      sqlite3_commit_hook(
          db_, [](void*) { return 1; }, nullptr);
    std::vector<TGroupCommit::TWrite> writes = {Insert("x"), Insert("y"), Insert("z")};
    if (!c.refuseCommit) {
      // As a disk or memory fault does: the transaction is rolled back under the writers.
      writes.insert(writes.begin() + 1, [this](std::string& error) {
        Exec(db_, "ROLLBACK", error);
        error = "disk I/O error";
        return false;
      });
    }
    const auto results = RunTogether(writes);
    sqlite3_commit_hook(db_, nullptr, nullptr);
    for (size_t i = 1; i < results.size(); ++i) {
      EXPECT_FALSE(results[i].ok) << i;
      EXPECT_FALSE(results[i].error.empty()) << i;
    }
    EXPECT_EQ(Rows(), c.refuseCommit ? 0 : 1) << "only the first writer's own group";
    RunSql(db_, "DELETE FROM t");
  }
  EXPECT_EQ(sealed_, 1) << "only the first writer's group of the second case was committed";
}

}  // namespace
}  // namespace kovrad::journal
