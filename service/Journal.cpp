/*
 * Keeps one row per key in an SQLite database and moves it from printing to its outcome. Begin,
 * Finish, Settle and Forget hand a write to the group commit, which runs it on db_ under lock_;
 * Find and List read through reader_ under readLock_ and so see committed rows. Open has to
 * succeed before the other calls, since it sets up both connections and the seal, and it takes no
 * lock_ itself. After a commit the seal is brought up to date through Sealed. A failed SQLite call
 * comes back as a status carrying SQLite's own message.
 */
#include "Journal.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include "Status.h"
#include "journal/Migrate.h"
#include "journal/Sql.h"

namespace kovrad {

namespace {

// A prepared statement that finalizes itself.
class TStatement {
 public:
  // A failed prepare leaves a null statement, so callers test ok() before they trust a step;
  // finalizing null does nothing. SQLite keeps its own copy of the SQL, so a temporary string will
  // do.
  TStatement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~TStatement() { sqlite3_finalize(stmt_); }
  // Two owners of one statement would finalize it twice.
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  TStatement& Bind(int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary may be bound. Parameters count
    // from 1, while the columns read below count from 0.
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& Bind(int i, int64_t value) {
    sqlite3_bind_int64(stmt_, i, value);
    return *this;
  }
  TStatement& BindNull(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  int Step() { return sqlite3_step(stmt_); }
  std::string Text(int column) const {
    // The text is asked for before its byte count, because the first call may convert the value
    // and the count has to be of the converted form. NULL reads as an empty string.
    const auto* p = sqlite3_column_text(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  // The one place an SQLite failure becomes a status.
  TStatus Fault() const { return TStatus::Error(TStatusKind::Storage, sqlite3_errmsg(db_)); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// ReadEntry reads these by position, key being 0 and token 14, so a new column goes at the end and
// any reordering has to be made in both places.
constexpr const char* kColumns =
    "key, printer, kind, request, state, result, message, accepted_at, finished_at, accepted_ms, "
    "client, evidence, settled_at, settled_from, token";

struct TStateName {
  TDocumentState state;
  const char* name;
};
// These names are stored in the rows, and the SQL below spells 'printing' and 'unknown' out again.
// Changing one here alone would make stored rows read back as Unknown and the WHERE clauses miss.
constexpr TStateName kStateNames[] = {{TDocumentState::Printing, "printing"},
                                      {TDocumentState::Done, "done"},
                                      {TDocumentState::Failed, "failed"},
                                      {TDocumentState::Unknown, "unknown"}};

TJournalEntry ReadEntry(const TStatement& s) {
  TJournalEntry e;
  e.key = s.Text(0);
  e.printer = s.Text(1);
  e.kind = s.Text(2);
  e.request = s.Text(3);
  // A state this kovrad does not know cannot be vouched for.
  e.state = DocumentStateNamed(s.Text(4)).value_or(TDocumentState::Unknown);
  // A NULL result reads as 0 through Int, so this flag is what tells "no result yet" from a result
  // of 0.
  e.hasResult = !s.IsNull(5);
  e.result = static_cast<int32_t>(s.Int(5));
  e.message = s.Text(6);
  e.acceptedAt = s.Text(7);
  e.finishedAt = s.Text(8);
  e.acceptedMs = s.Int(9);
  e.client = s.Text(10);
  e.evidence = s.Text(11);
  e.settledAt = s.Text(12);
  e.settledFrom = s.Text(13);
  e.token = s.Text(14);
  return e;
}

// A write's failure, as the group commit takes it.
bool Failed(const TStatus& s, std::string& error) {
  // Returning false lets a write end in "|| Failed(...)", which fills in the error and fails in
  // one expression. Just the message survives: Grouped gives the failure the kind Storage again.
  error = s.message();
  return false;
}

}  // namespace

const char* DocumentStateName(TDocumentState state) {
  for (const TStateName& n : kStateNames)
    if (n.state == state) return n.name;
  return "unknown";
}

std::optional<TDocumentState> DocumentStateNamed(const std::string& name) {
  for (const TStateName& n : kStateNames)
    if (name == n.name) return n.state;
  return std::nullopt;
}

TJournal::~TJournal() {
  Close();
}

void TJournal::Close() {
  // The reader goes first and gives up readLock_ before lock_ is taken, so the two locks are not
  // held together. The seal was opened on db_, so it is closed while that connection still exists.
  // Null pointers make a second Close, such as the destructor's, harmless.
  CloseReader();
  std::lock_guard<std::mutex> hold(lock_);
  seal_.Close();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

void TJournal::SetBusyTimeout(int ms) {
  // Just the writing connection is changed; the reading one keeps the 5000 ms set in OpenReader.
  std::lock_guard<std::mutex> hold(lock_);
  sqlite3_busy_timeout(db_, ms);
}

TStatus TJournal::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  TStatus s = TStatus::Error(TStatusKind::Storage, message ? message : sqlite3_errmsg(db_));
  sqlite3_free(message);
  return s;
}

TStatus TJournal::Open(const std::string& path) {
  // Never made here: a new journal is an explicit step (--init-journal).
  const int rc =
      sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // SQLite usually gives a handle even when opening fails. It stays in db_ so that its message can
  // be read here, and Close releases it later.
  if (rc != SQLITE_OK)
    return TStatus::Error(TStatusKind::Storage, db_ ? sqlite3_errmsg(db_) : "out of memory");
  // Set before the first query, so that the schema check already waits for another connection's
  // lock.
  sqlite3_busy_timeout(db_, 5000);
  std::string error;
  // Is it ours? Anything else is refused before it is changed in any way.
  if (journal::SchemaOf(db_, error) < 1) {
    if (error.empty()) error = "the file is an empty database, not a kovrad journal";
    return TStatus::Error(TStatusKind::Damaged, error);
  }
  // Every commit is on the disk when it returns, and survives a power loss.
  if (TStatus s = Exec("PRAGMA journal_mode=WAL"); !s.ok()) return s;
  // This setting belongs to the connection, not the file, so each Open makes it anew. In WAL mode
  // NORMAL would not sync the log at each commit, and a power loss could take back a row already
  // reported as written.
  if (TStatus s = Exec("PRAGMA synchronous=FULL"); !s.ok()) return s;
  // Lookups go by key through the index: a small page cache does, and memory stays flat.
  if (TStatus s = Exec("PRAGMA cache_size=-256"); !s.ok()) return s;
  int from = 0;
  if (!journal::Migrate(db_, from, error)) return TStatus::Error(TStatusKind::Damaged, error);
  // The seal comes after the migration and is told whether the schema was behind the current one
  // when the migration began.
  if (!seal_.Open(db_, path, from < journal::CurrentSchema(), error))
    return TStatus::Error(TStatusKind::Damaged, error);
  return OpenReader(path);
}

// Reads go through a connection of their own: in WAL mode it sees what is committed and
// never waits for a commit's sync on the writing one.
TStatus TJournal::OpenReader(const std::string& path) {
  std::lock_guard<std::mutex> hold(readLock_);
  if (sqlite3_open_v2(path.c_str(), &reader_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK)
    return TStatus::Error(TStatusKind::Storage,
                          reader_ ? sqlite3_errmsg(reader_) : "out of memory");
  sqlite3_busy_timeout(reader_, 5000);
  std::string error;
  // The connection is opened for writing, but query_only makes SQLite refuse changes through it. A
  // negative cache size is in KiB, so this is 256 KiB.
  if (!journal::Exec(reader_, "PRAGMA query_only=1; PRAGMA cache_size=-256", error))
    return TStatus::Error(TStatusKind::Storage, error);
  return {};
}

void TJournal::CloseReader() {
  std::lock_guard<std::mutex> hold(readLock_);
  if (reader_) sqlite3_close(reader_);
  reader_ = nullptr;
}

// A seal that cannot be written does not undo the commit: the next start accepts a seal
// behind its journal, so this is said, not failed.
void TJournal::Sealed() {
  // RecoverInterrupted calls this with lock_ held, and the mutex is not recursive: taking it here
  // would deadlock.
  std::string error;
  if (!seal_.AfterCommit(db_, error))
    std::fprintf(stderr, "kovrad: the journal's seal did not take the commit: %s\n", error.c_str());
}

TStatus TJournal::RecoverInterrupted(const std::string& finishedAt, int& count) {
  std::lock_guard<std::mutex> hold(lock_);
  count = 0;
  // This update commits by itself, outside the group, which is why the seal is called by hand
  // below. A message already in the row is kept.
  TStatement s(db_,
               "UPDATE documents SET state='unknown', finished_at=?1, message=CASE WHEN "
               "message='' THEN 'kovrad stopped before the outcome of the document was journaled' "
               "ELSE message END WHERE state='printing'");
  if (!s.ok() || s.Bind(1, finishedAt).Step() != SQLITE_DONE) return s.Fault();
  // Read before the seal does any work on the same connection. Rows changed by triggers are not
  // counted: three interrupted documents give 3, whatever the count table needed.
  count = sqlite3_changes(db_);
  if (count > 0) Sealed();
  return {};
}

TStatus TJournal::Grouped(const journal::TGroupCommit::TWrite& write) {
  std::string error;
  // The writes capture references to their caller's variables, so Run must be finished with a
  // write when it returns.
  if (group_.Run(db_, write, error)) return {};
  return TStatus::Error(TStatusKind::Storage, error);
}

// The writes below run inside a group's transaction, on the thread that commits it, with
// the journal's lock held.

TStatus TJournal::Begin(const TJournalEntry& e, std::optional<TJournalEntry>& existing) {
  // An ok status alone does not say that the key was new: the caller has to look at `existing`.
  // Beginning the same key twice gives ok both times, first with `existing` empty, then with the
  // first row in it.
  existing.reset();
  return Grouped([&](std::string& error) {
    TStatement s(db_,
                 "INSERT INTO documents(key, printer, kind, request, state, result, message, "
                 "accepted_at, finished_at, accepted_ms, client, token) VALUES(?1, ?2, ?3, ?4, "
                 "'printing', NULL, '', ?5, '', ?6, ?7, ?8) ON CONFLICT(key) DO NOTHING");
    if (!s.ok()) return Failed(s.Fault(), error);
    s.Bind(1, e.key).Bind(2, e.printer).Bind(3, e.kind).Bind(4, e.request).Bind(5, e.acceptedAt);
    s.Bind(6, e.acceptedMs).Bind(7, e.client).Bind(8, e.token);
    if (s.Step() != SQLITE_DONE) return Failed(s.Fault(), error);
    // One change means the row went in; a conflict on the key changes nothing and gives 0.
    if (sqlite3_changes(db_) == 1) return true;
    // Looked up on db_, not reader_: the row in the way may belong to this same transaction, and
    // the reader would not see it before the commit.
    if (TStatus found = FindOn(db_, e.key, existing); !found.ok()) return Failed(found, error);
    // Gone again between the two statements: only Forget deletes, so it never reached a printer.
    if (!existing) error = "the key's row changed while it was written";
    return existing.has_value();
  });
}

TStatus TJournal::Finish(const TJournalEntry& e) {
  // The row is found by key alone, whatever its state, and a key without a row still gives ok.
  // What Begin stored about the request is left alone.
  return Grouped([&](std::string& error) {
    TStatement s(db_,
                 "UPDATE documents SET state=?2, result=?3, message=?4, finished_at=?5, "
                 "evidence=?6, settled_at=?7, settled_from=?8 WHERE key=?1");
    if (!s.ok()) return Failed(s.Fault(), error);
    s.Bind(1, e.key).Bind(2, std::string(DocumentStateName(e.state)));
    s.Bind(3, static_cast<int64_t>(e.result)).Bind(4, e.message).Bind(5, e.finishedAt);
    s.Bind(6, e.evidence).Bind(7, e.settledAt).Bind(8, e.settledFrom);
    return s.Step() == SQLITE_DONE || Failed(s.Fault(), error);
  });
}

TStatus TJournal::Settle(const TJournalEntry& e, bool& settled) {
  settled = false;
  return Grouped([&](std::string& error) {
    // Only an unknown row: a settlement never overrides what the printer said at the time.
    TStatement s(db_,
                 "UPDATE documents SET state=?2, message=?3, settled_at=?4, settled_from=?5 "
                 "WHERE key=?1 AND state='unknown'");
    if (!s.ok()) return Failed(s.Fault(), error);
    s.Bind(1, e.key).Bind(2, std::string(DocumentStateName(e.state))).Bind(3, e.message);
    s.Bind(4, e.settledAt).Bind(5, e.settledFrom);
    if (s.Step() != SQLITE_DONE) return Failed(s.Fault(), error);
    // Set inside the transaction, before the commit, so it counts only when the returned status is
    // ok. It stays false both for a missing key and for a row in another state.
    settled = sqlite3_changes(db_) == 1;
    return true;
  });
}

TStatus TJournal::Forget(const std::string& key) {
  return Grouped([&](std::string& error) {
    // The state condition protects a row that already has an outcome; then nothing is deleted and
    // the status is still ok. Once deleted, the key can be begun again.
    TStatement s(db_, "DELETE FROM documents WHERE key=?1 AND state='printing'");
    return (s.ok() && s.Bind(1, key).Step() == SQLITE_DONE) || Failed(s.Fault(), error);
  });
}

TStatus TJournal::FindOn(sqlite3* db, const std::string& key, std::optional<TJournalEntry>& found) {
  found.reset();
  // The caller holds the lock that goes with `db`. The key is unique, as ON CONFLICT(key) in Begin
  // requires, so one step is enough.
  TStatement s(db, (std::string("SELECT ") + kColumns + " FROM documents WHERE key=?1").c_str());
  if (!s.ok()) return s.Fault();
  const int step = s.Bind(1, key).Step();
  if (step == SQLITE_ROW) found = ReadEntry(s);
  if (step != SQLITE_ROW && step != SQLITE_DONE) return s.Fault();
  return {};
}

TStatus TJournal::Find(const std::string& key, std::optional<TJournalEntry>& found) {
  std::lock_guard<std::mutex> hold(readLock_);
  return FindOn(reader_, key, found);
}

TStatus TJournal::Count(std::vector<TDocumentCount>& out) {
  std::lock_guard<std::mutex> hold(lock_);
  out.clear();
  // Kept by the journal's triggers as rows change: a few rows, whatever the journal's size.
  TStatement s(db_, "SELECT printer, kind, state, n FROM document_counts WHERE n > 0");
  // On a fault part way, `out` keeps the rows read so far. A state name that is not recognized is
  // counted as Unknown, so two entries may share printer, kind and state.
  if (!s.ok()) return s.Fault();
  int step;
  while ((step = s.Step()) == SQLITE_ROW)
    out.push_back({s.Text(0), s.Text(1),
                   DocumentStateNamed(s.Text(2)).value_or(TDocumentState::Unknown), s.Int(3)});
  if (step != SQLITE_DONE) return s.Fault();
  return {};
}

TStatus TJournal::List(const std::string& printer, int64_t sinceMs, int limit,
                       std::vector<TJournalEntry>& out, const std::string& beforeKey) {
  std::lock_guard<std::mutex> hold(readLock_);
  // Without a cursor both bounds stay at the largest value, so the newest rows come first.
  out.clear();
  // The cursor is the row's place in the order below: its time, then its row id.
  int64_t beforeMs = INT64_MAX, beforeRow = INT64_MAX;
  if (!beforeKey.empty()) {
    TStatement at(reader_, "SELECT printer, accepted_ms, rowid FROM documents WHERE key=?1");
    if (!at.ok()) return at.Fault();
    const int step = at.Bind(1, beforeKey).Step();
    if (step != SQLITE_ROW && step != SQLITE_DONE) return at.Fault();
    if (step == SQLITE_DONE)
      return TStatus::Error(TStatusKind::NotFound, "no document with the key " + beforeKey);
    if (at.Text(0) != printer)
      return TStatus::Error(TStatusKind::Invalid,
                            "the key " + beforeKey + " is printer " + at.Text(0) + "'s");
    // The comparison below is strict, so the cursor's own row is left out. With rows 1, 2 and 3
    // accepted at 100, 200 and 200, the order is 3, 2, 1; after row 3 the bounds are 200 and 3,
    // row 2 passes by its smaller id and row 1 by its earlier time.
    beforeMs = at.Int(1);
    beforeRow = at.Int(2);
  }
  TStatement s(reader_, (std::string("SELECT ") + kColumns +
                         " FROM documents WHERE printer=?1 AND accepted_ms>=?2 AND (accepted_ms<?4"
                         " OR (accepted_ms=?4 AND rowid<?5))"
                         " ORDER BY accepted_ms DESC, rowid DESC LIMIT ?3")
                            .c_str());
  if (!s.ok()) return s.Fault();
  // SQLite takes a negative limit as no limit, and 0 gives no rows.
  s.Bind(1, printer).Bind(2, sinceMs).Bind(3, static_cast<int64_t>(limit));
  s.Bind(4, beforeMs).Bind(5, beforeRow);
  int step;
  while ((step = s.Step()) == SQLITE_ROW) out.push_back(ReadEntry(s));
  if (step != SQLITE_DONE) return s.Fault();
  return {};
}

}  // namespace kovrad
