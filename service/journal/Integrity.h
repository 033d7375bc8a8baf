// Whether the journal is whole: every page and record readable, and every index holding
// exactly the rows of its table (a key index that lost an entry lets that key print again).
// At start-up the check runs on a thread of its own: a large journal is served for replays
// while it runs, and new work waits until it has passed.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kovrad::journal {

// Reads the whole database and checks it. False when the check could not run (error);
// otherwise `problems` lists what is wrong, empty for a whole journal.
bool CheckWhole(sqlite3* db, std::vector<std::string>& problems, std::string& error);
// The same over a read-only connection of its own.
bool CheckWhole(const std::string& pathUtf8, std::vector<std::string>& problems,
                std::string& error);

// What is wrong with a damaged journal and what to do about it, for the operator.
std::string DamageMessage(const std::string& pathUtf8, const std::vector<std::string>& problems);

class TStartupCheck {
 public:
  enum class TState { Checking, Whole, Failed };
  // True when the journal may be used; false with what is wrong (and what to do).
  using TCheck = std::function<bool(std::string& failure)>;

  TStartupCheck() = default;
  ~TStartupCheck();
  TStartupCheck(const TStartupCheck&) = delete;
  TStartupCheck& operator=(const TStartupCheck&) = delete;

  void Start(TCheck check);
  // Waits up to `bound` for the check; true when it has ended.
  bool WaitFor(std::chrono::milliseconds bound);
  // Waits until the check has ended; its outcome.
  TState Wait();
  // Is the journal verified yet? Never blocks.
  TState State() const;
  std::string Failure() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable ended_;
  TState state_ = TState::Checking;
  std::string failure_;
  std::thread thread_;
};

}  // namespace kovrad::journal
