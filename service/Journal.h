// The journal: one row per idempotency key, in an SQLite database of kovrad's own (WAL, every
// commit synced). A row is written with the state "printing" before the printer is asked,
// and gets its outcome after the printer's last answer; rows found "printing" at start-up
// become "unknown", since nobody can tell how far they got.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "journal/Seal.h"

namespace kovrad {

struct TJournalEntry {
  std::string key;
  std::string printer;
  std::string kind;     // receipt, return, cash, report-x, ..., text, display, drawer
  std::string request;  // the request in a canonical form: the same request gives the same text
  std::string state;    // printing, done, failed, unknown
  int32_t result = 0;
  bool hasResult = false;
  std::string message;                 // UTF-8
  std::string acceptedAt, finishedAt;  // ISO 8601 with the local offset; finishedAt may be empty
  int64_t acceptedMs = 0;              // Unix milliseconds, for queries by date
};

class TJournal {
 public:
  ~TJournal();
  // Opens the journal, brings an older schema to the current one and compares it with its
  // seal. A file that is not kovrad's journal is refused, never changed; nothing is created.
  // Returns false with the reason.
  bool Open(const std::string& path, std::string& error);
  void Close();
  // Marks every row still "printing" as "unknown"; returns how many there were.
  int RecoverInterrupted(const std::string& finishedAt, std::string& error);

  // Inserts the row for a new key (state printing), committed when this returns true. When
  // the key exists already, returns false and fills `existing` with its row (error empty);
  // on a database failure, false with the reason in error.
  bool Begin(const TJournalEntry& entry, TJournalEntry& existing, std::string& error);
  // Stores the outcome of a key; committed when this returns true.
  bool Finish(const std::string& key, const std::string& state, int32_t result,
              const std::string& message, const std::string& finishedAt, std::string& error);

  // Removes the row of a key that never reached the printer (its queue would not take it).
  bool Forget(const std::string& key, std::string& error);

  std::optional<TJournalEntry> Find(const std::string& key, std::string& error);
  // A printer's rows accepted at or after sinceMs, newest first.
  std::vector<TJournalEntry> List(const std::string& printer, int64_t sinceMs, int limit,
                                  std::string& error);

 private:
  bool Exec(const char* sql, std::string& error);
  // After each commit: the seal takes the journal's new change count.
  void Sealed();
  std::optional<TJournalEntry> FindLocked(const std::string& key, std::string& error);

  std::mutex lock_;
  sqlite3* db_ = nullptr;
  journal::TSeal seal_;
};

}  // namespace kovrad
