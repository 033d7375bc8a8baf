#include "Journal.h"

#include <cstdio>
#include <memory>

#include "journal/Migrate.h"

namespace kovrad {

namespace {

// A prepared statement that finalizes itself.
class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~TStatement() { sqlite3_finalize(stmt_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  TStatement& Bind(int i, const std::string& text) {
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
    const auto* p = sqlite3_column_text(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string Error() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

constexpr const char* kColumns =
    "key, printer, kind, request, state, result, message, accepted_at, finished_at, accepted_ms";

TJournalEntry ReadEntry(const TStatement& s) {
  TJournalEntry e;
  e.key = s.Text(0);
  e.printer = s.Text(1);
  e.kind = s.Text(2);
  e.request = s.Text(3);
  e.state = s.Text(4);
  e.hasResult = !s.IsNull(5);
  e.result = static_cast<int32_t>(s.Int(5));
  e.message = s.Text(6);
  e.acceptedAt = s.Text(7);
  e.finishedAt = s.Text(8);
  e.acceptedMs = s.Int(9);
  return e;
}

}  // namespace

TJournal::~TJournal() {
  Close();
}

void TJournal::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  seal_.Close();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

bool TJournal::Exec(const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

bool TJournal::Open(const std::string& path, std::string& error) {
  // Never made here: a new journal is an explicit step (--init-journal).
  const int rc =
      sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error = db_ ? sqlite3_errmsg(db_) : "out of memory";
    return false;
  }
  sqlite3_busy_timeout(db_, 5000);
  // Is it ours? Anything else is refused before it is changed in any way.
  if (journal::SchemaOf(db_, error) < 1) {
    if (error.empty()) error = "the file is an empty database, not a kovrad journal";
    return false;
  }
  // Every commit is on the disk when it returns, and survives a power loss.
  if (!Exec("PRAGMA journal_mode=WAL", error) || !Exec("PRAGMA synchronous=FULL", error))
    return false;
  // Lookups go by key through the index: a small page cache does, and memory stays flat.
  if (!Exec("PRAGMA cache_size=-256", error)) return false;
  int from = 0;
  if (!journal::Migrate(db_, from, error)) return false;
  return seal_.Open(db_, path, from < journal::CurrentSchema(), error);
}

void TJournal::Sealed() {
  std::string error;
  if (!seal_.AfterCommit(db_, error))
    std::fprintf(stderr, "kovrad: the journal's seal did not take the commit: %s\n", error.c_str());
}

int TJournal::RecoverInterrupted(const std::string& finishedAt, std::string& error) {
  std::lock_guard<std::mutex> hold(lock_);
  TStatement s(db_,
               "UPDATE documents SET state='unknown', finished_at=?1, message=CASE WHEN "
               "message='' THEN 'kovrad stopped before the outcome of the document was journaled' "
               "ELSE message "
               "END WHERE state='printing'");
  if (!s.ok() || s.Bind(1, finishedAt).Step() != SQLITE_DONE) {
    error = s.Error();
    return -1;
  }
  const int changed = sqlite3_changes(db_);
  Sealed();
  return changed;
}

bool TJournal::Begin(const TJournalEntry& e, TJournalEntry& existing, std::string& error) {
  std::lock_guard<std::mutex> hold(lock_);
  error.clear();
  TStatement s(db_,
               "INSERT INTO documents(key, printer, kind, request, state, result, message, "
               "accepted_at, finished_at, accepted_ms) VALUES(?1, ?2, ?3, ?4, 'printing', NULL, "
               "'', ?5, '', ?6) ON CONFLICT(key) DO NOTHING");
  if (!s.ok()) {
    error = s.Error();
    return false;
  }
  s.Bind(1, e.key).Bind(2, e.printer).Bind(3, e.kind).Bind(4, e.request).Bind(5, e.acceptedAt);
  s.Bind(6, e.acceptedMs);
  if (s.Step() != SQLITE_DONE) {
    error = s.Error();
    return false;
  }
  if (sqlite3_changes(db_) == 1) {
    Sealed();
    return true;
  }
  if (auto found = FindLocked(e.key, error)) existing = *found;
  return false;
}

bool TJournal::Finish(const std::string& key, const std::string& state, int32_t result,
                      const std::string& message, const std::string& finishedAt,
                      std::string& error) {
  std::lock_guard<std::mutex> hold(lock_);
  TStatement s(db_,
               "UPDATE documents SET state=?2, result=?3, message=?4, finished_at=?5 WHERE key=?1");
  if (!s.ok()) {
    error = s.Error();
    return false;
  }
  s.Bind(1, key).Bind(2, state).Bind(3, result).Bind(4, message).Bind(5, finishedAt);
  if (s.Step() != SQLITE_DONE) {
    error = s.Error();
    return false;
  }
  Sealed();
  return true;
}

bool TJournal::Forget(const std::string& key, std::string& error) {
  std::lock_guard<std::mutex> hold(lock_);
  TStatement s(db_, "DELETE FROM documents WHERE key=?1 AND state='printing'");
  if (!s.ok() || s.Bind(1, key).Step() != SQLITE_DONE) {
    error = s.Error();
    return false;
  }
  Sealed();
  return true;
}

std::optional<TJournalEntry> TJournal::FindLocked(const std::string& key, std::string& error) {
  TStatement s(db_, (std::string("SELECT ") + kColumns + " FROM documents WHERE key=?1").c_str());
  if (!s.ok()) {
    error = s.Error();
    return std::nullopt;
  }
  const int step = s.Bind(1, key).Step();
  if (step == SQLITE_ROW) return ReadEntry(s);
  if (step != SQLITE_DONE) error = s.Error();
  return std::nullopt;
}

std::optional<TJournalEntry> TJournal::Find(const std::string& key, std::string& error) {
  std::lock_guard<std::mutex> hold(lock_);
  return FindLocked(key, error);
}

std::vector<TJournalEntry> TJournal::List(const std::string& printer, int64_t sinceMs, int limit,
                                          std::string& error) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<TJournalEntry> out;
  TStatement s(db_, (std::string("SELECT ") + kColumns +
                     " FROM documents WHERE printer=?1 AND accepted_ms>=?2"
                     " ORDER BY accepted_ms DESC, rowid DESC LIMIT ?3")
                        .c_str());
  if (!s.ok()) {
    error = s.Error();
    return out;
  }
  s.Bind(1, printer).Bind(2, sinceMs).Bind(3, static_cast<int64_t>(limit));
  int step;
  while ((step = s.Step()) == SQLITE_ROW) out.push_back(ReadEntry(s));
  if (step != SQLITE_DONE) error = s.Error();
  return out;
}

}  // namespace kovrad
