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

#include "Status.h"
#include "journal/GroupCommit.h"
#include "journal/Seal.h"

namespace kovrad {

enum class TDocumentState { Printing, Done, Failed, Unknown };
const char* DocumentStateName(TDocumentState state);
// Nothing for a name that is not a state.
std::optional<TDocumentState> DocumentStateNamed(const std::string& name);

struct TJournalEntry {
  std::string key;
  std::string printer;
  std::string kind;     // a document kind's name: receipt, report-x, ...
  std::string request;  // the request in a canonical form: the same request gives the same text
  TDocumentState state = TDocumentState::Printing;
  int32_t result = 0;
  bool hasResult = false;
  std::string message;                 // UTF-8
  std::string acceptedAt, finishedAt;  // ISO 8601 with the local offset; finishedAt may be empty
  int64_t acceptedMs = 0;              // Unix milliseconds, for queries by date
  std::string client;                  // the address the request came from; may be empty
  // A document left unknown: the driver's log lines of it (empty when none were kept), and,
  // once a later answer of the printer decided it, when (ISO 8601) and from what.
  std::string evidence;
  std::string settledAt, settledFrom;
};

// How many rows of one printer, kind and state the journal holds.
struct TDocumentCount {
  std::string printer, kind;
  TDocumentState state = TDocumentState::Printing;
  int64_t count = 0;
};

class TJournal {
 public:
  ~TJournal();
  // Opens the journal, brings an older schema to the current one and compares it with its
  // seal. A file that is not kovrad's journal, or an older copy of it, is refused, never
  // changed (Damaged); nothing is created (a new journal is --init-journal's).
  TStatus Open(const std::string& path);
  void Close();
  // How long a write waits for another connection's lock before it fails.
  void SetBusyTimeout(int ms);
  // Marks every row still "printing" as "unknown"; `count` says how many there were.
  TStatus RecoverInterrupted(const std::string& finishedAt, int& count);

  // Inserts the row for a new key (state printing), committed when this returns ok. When the
  // key exists already, nothing is written and `existing` holds its row.
  TStatus Begin(const TJournalEntry& entry, std::optional<TJournalEntry>& existing);
  // Stores the outcome of a key; committed when this returns ok.
  TStatus Finish(const TJournalEntry& entry);
  // Settles a row left unknown: its new state and message, when and from what. Rows in any
  // other state are left as they are (`settled` false).
  TStatus Settle(const TJournalEntry& entry, bool& settled);
  // Removes the row of a key that never reached the printer (its queue would not take it).
  TStatus Forget(const std::string& key);

  // `found` is empty when there is no row for the key.
  TStatus Find(const std::string& key, std::optional<TJournalEntry>& found);
  // A printer's rows accepted at or after sinceMs, newest first. With `beforeKey`, only the
  // rows after that key's row in this order (a page's cursor: stable under equal times);
  // NotFound when the key has no row, Invalid when it is another printer's.
  TStatus List(const std::string& printer, int64_t sinceMs, int limit,
               std::vector<TJournalEntry>& out, const std::string& beforeKey = "");
  // Every row counted by printer, kind and state: one pass over the journal, made once at
  // the start (the counts are kept up to date from there on).
  TStatus Count(std::vector<TDocumentCount>& out);

  // Synced commits so far: the writes of several printers share them.
  uint64_t SyncedCommits() const { return group_.SyncedCommits(); }
  uint64_t GroupedWrites() const { return group_.Writes(); }

 private:
  TStatus Exec(const char* sql);
  // After each commit that changed documents: the seal takes the journal's new change count.
  void Sealed();
  TStatus FindOn(sqlite3* db, const std::string& key, std::optional<TJournalEntry>& found);
  TStatus OpenReader(const std::string& path);
  void CloseReader();
  // Runs a write in the next group commit: ok once it is on the disk.
  TStatus Grouped(const journal::TGroupCommit::TWrite& write);

  std::mutex lock_;
  sqlite3* db_ = nullptr;
  journal::TSeal seal_;
  journal::TGroupCommit group_{lock_, [this] { Sealed(); }};
  // Find and List: a connection of their own, which a commit's sync does not hold up.
  std::mutex readLock_;
  sqlite3* reader_ = nullptr;
};

}  // namespace kovrad
