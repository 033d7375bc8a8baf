#include "journal/Salvage.h"

#include <sqlite3.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>

#include "journal/Files.h"
#include "journal/Init.h"
#include "journal/Seal.h"
#include "journal/Sql.h"

namespace kovrad::journal {

namespace {

constexpr const char* kColumns =
    "key, printer, kind, request, state, result, message, accepted_at, finished_at, accepted_ms";

// The columns a damaged journal has: one of an older schema lacks the later ones, and its
// rows are saved without them (the new journal's defaults).
std::string ColumnsOf(sqlite3* db, int& count) {
  // Each group as a later schema step added it.
  const struct {
    const char* columns;
    int count;
  } later[] = {{"client", 1}, {"evidence, settled_at, settled_from", 3}};
  std::string columns = kColumns;
  count = 10;
  for (const auto& group : later) {
    TQuery probe(db, std::string("SELECT ") + group.columns + " FROM documents LIMIT 0");
    if (!probe.ok()) break;
    columns += std::string(", ") + group.columns;
    count += group.count;
  }
  return columns;
}

bool Damage(int code) {
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_IOERR;
}

class TReader {
 public:
  TReader(sqlite3* db, const std::string& columns)
      : rows_(db, "SELECT rowid, " + columns +
                      " FROM documents NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid") {}
  bool ok() const { return rows_.ok(); }

  // Every row that can be read, in rowid order; `each` gets the statement on each row. A
  // damaged page stops a scan; the next readable row is found by seeking ever further (the
  // b-tree's upper pages lead past the damaged one) and then back to the first that reads.
  bool Each(const std::function<bool(sqlite3_stmt*)>& each, std::string& error) {
    std::optional<int64_t> from = std::numeric_limits<int64_t>::min();
    while (from) {
      rows_.Reset();
      sqlite3_bind_int64(rows_.get(), 1, *from);
      int step;
      std::optional<int64_t> last;
      while ((step = rows_.Step()) == SQLITE_ROW) {
        last = sqlite3_column_int64(rows_.get(), 0);
        if (!each(rows_.get())) {
          error = "the new journal cannot be written";
          return false;
        }
      }
      if (step == SQLITE_DONE) return true;
      if (!Damage(step)) {
        error = rows_.Error();
        return false;
      }
      damaged_ = true;
      from = NextReadable(last ? *last : *from);
    }
    return true;
  }
  bool Damaged() const { return damaged_; }

 private:
  enum class TProbe { Reads, Damaged, End };
  TProbe Probe(int64_t at) {
    rows_.Reset();
    sqlite3_bind_int64(rows_.get(), 1, at);
    const int step = rows_.Step();
    return step == SQLITE_ROW ? TProbe::Reads : step == SQLITE_DONE ? TProbe::End : TProbe::Damaged;
  }

  // The first rowid after `after` from which the scan reads again; nullopt when none does.
  std::optional<int64_t> NextReadable(int64_t after) {
    const int64_t top = std::numeric_limits<int64_t>::max();
    int64_t bad = after, good = 0;
    bool found = false;
    for (int64_t step = 1; bad < top;) {
      const int64_t at = top - bad > step ? bad + step : top;
      const TProbe p = Probe(at);
      if (p == TProbe::End) return std::nullopt;
      if (p == TProbe::Reads) {
        good = at;
        found = true;
        break;
      }
      bad = at;
      step = step > top / 2 ? top : step * 2;
    }
    if (!found) return std::nullopt;
    while (good - bad > 1) {
      const int64_t mid = bad + (good - bad) / 2;
      (Probe(mid) == TProbe::Damaged ? bad : good) = mid;
    }
    return good;
  }

  TQuery rows_;
  bool damaged_ = false;
};

// The keys the key index holds, as far as it reads.
bool IndexedKeys(sqlite3* db, std::set<std::string>& keys, bool& complete) {
  TQuery q(db, "SELECT key FROM documents ORDER BY key");
  complete = false;
  if (!q.ok()) return false;
  int step;
  while ((step = q.Step()) == SQLITE_ROW) keys.insert(q.Text(0));
  complete = step == SQLITE_DONE;
  return true;
}

// The damaged journal opened read only, so that it is kept as it was.
bool OpenDamaged(const std::string& path, sqlite3*& damaged, std::string& error) {
  if (sqlite3_open_v2(path.c_str(), &damaged, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = damaged ? sqlite3_errmsg(damaged) : "out of memory";
    sqlite3_close(damaged);
    return false;
  }
  std::string ignored;
  Exec(damaged, "PRAGMA cell_size_check=ON", ignored);
  return true;
}

// The new journal at `made`, with whatever an earlier salvage left there removed first.
bool CreateFresh(const std::string& made, sqlite3*& fresh, std::string& error) {
  for (const std::string& leftover : {made, made + "-journal", made + "-wal"}) {
    if (!RemoveIfThere(leftover, error)) return false;
  }
  return CreateJournalFile(made, fresh, error);
}

// Every row the reader gets to, copied into the new journal; `saved` gets their keys.
bool CopyReadable(sqlite3* fresh, TReader& reader, const std::string& columns, int columnCount,
                  std::set<std::string>& saved, std::string& error) {
  std::string values;
  for (int i = 1; i <= columnCount; ++i) values += (i > 1 ? ", ?" : "?") + std::to_string(i);
  TQuery insert(fresh, "INSERT OR IGNORE INTO documents(" + columns + ") VALUES(" + values + ")");
  bool ok = insert.ok();
  ok = ok && reader.Each(
                 [&](sqlite3_stmt* row) {
                   insert.Reset();
                   for (int i = 0; i < columnCount; ++i)
                     sqlite3_bind_value(insert.get(), i + 1, sqlite3_column_value(row, i + 1));
                   if (insert.Step() != SQLITE_DONE) return false;
                   const auto* key = sqlite3_column_text(row, 1);
                   saved.insert(key ? reinterpret_cast<const char*>(key) : "");
                   return true;
                 },
                 error);
  if (ok && !insert.ok()) error = sqlite3_errmsg(fresh);
  return ok;
}

// A key whose row is lost keeps a row: a retry of it is refused, never printed again.
bool KeepLostKeys(sqlite3* fresh, const std::set<std::string>& indexed,
                  const std::set<std::string>& saved, const std::string& finishedAt,
                  TSalvageReport& report, std::string& error) {
  TQuery lost(fresh,
              "INSERT OR IGNORE INTO documents(key, printer, kind, request, state, result, "
              "message, accepted_at, finished_at, accepted_ms) VALUES(?1, '', '', '', "
              "'unknown', NULL, 'the journal row of this key was damaged and could not be "
              "read; look the document up on the printer', ?2, ?2, 0)");
  for (const std::string& key : indexed) {
    if (saved.count(key)) continue;
    report.lostKeys.push_back(key);
    lost.Reset();
    sqlite3_bind_text(lost.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(lost.get(), 2, finishedAt.data(), static_cast<int>(finishedAt.size()),
                      SQLITE_TRANSIENT);
    if (!lost.ok() || lost.Step() != SQLITE_DONE) {
      error = sqlite3_errmsg(fresh);
      return false;
    }
  }
  return true;
}

// The damaged journal with its -wal and seal under the new name (SQLite finds a -wal by the
// name of its database), then the new one in its place.
bool PutInPlace(const std::string& path, const std::string& made, const std::string& stamp,
                TSalvageReport& report, std::string& error) {
  report.keptAs = path + ".damaged-" + stamp;
  for (const char* suffix : {"-wal", ".seal", ""}) {
    if (StateOf(path + suffix) == TPathState::Missing) continue;
    if (!RenameDurably(path + suffix, report.keptAs + suffix, error)) return false;
  }
  std::string ignored;
  RemoveIfThere(path + "-shm", ignored);
  return RenameDurably(made, path, error) && SealNewJournal(path, error);
}

}  // namespace

bool Salvage(const std::string& path, const std::string& stamp, const std::string& finishedAt,
             TSalvageReport& report, std::string& error) {
  report = TSalvageReport{};
  if (StateOf(path) != TPathState::Present) {
    error = "there is no journal at " + path + " to salvage";
    return false;
  }
  sqlite3* damaged = nullptr;
  if (!OpenDamaged(path, damaged, error)) return false;
  // Its statements end before the database is closed (a close with statements open leaves
  // the file open, and Windows then refuses to rename it).
  int columnCount = 0;
  const std::string columns = ColumnsOf(damaged, columnCount);
  auto owned = std::make_unique<TReader>(damaged, columns);
  TReader& reader = *owned;
  if (!reader.ok()) {
    error = "nothing can be read from " + path + " (" + sqlite3_errmsg(damaged) +
            "): it is not a kovrad journal, or its first pages are damaged";
    owned.reset();
    sqlite3_close(damaged);
    return false;
  }
  std::set<std::string> indexed;
  bool indexComplete = false;
  IndexedKeys(damaged, indexed, indexComplete);

  const std::string made = path + ".salvaged";
  sqlite3* fresh = nullptr;
  if (!CreateFresh(made, fresh, error)) {
    owned.reset();
    sqlite3_close(damaged);
    return false;
  }
  std::set<std::string> saved;
  bool ok = Exec(fresh, "BEGIN", error);
  ok = ok && CopyReadable(fresh, reader, columns, columnCount, saved, error);
  ok = ok && KeepLostKeys(fresh, indexed, saved, finishedAt, report, error);
  ok = ok && Exec(fresh, "COMMIT", error);
  report.rowsSaved = static_cast<int64_t>(saved.size());
  report.keysIncomplete = !indexComplete;
  sqlite3_close(fresh);
  owned.reset();
  sqlite3_close(damaged);
  if (!ok) {
    std::string ignored;
    RemoveIfThere(made, ignored);
    return false;
  }
  return PutInPlace(path, made, stamp, report, error);
}

}  // namespace kovrad::journal
