#include "journal/Migrate.h"

#include <vector>

#include "journal/Integrity.h"
#include "journal/Sql.h"

namespace kovrad::journal {

namespace {

constexpr const char* kApplication = "kovrad journal";

// The first journal's tables, as the first kovrad made them; every later version is a step.
constexpr const char* kFirstSchema =
    "CREATE TABLE kovrad(application TEXT NOT NULL, schema INTEGER NOT NULL);"
    "INSERT INTO kovrad VALUES('kovrad journal', 1);"
    "CREATE TABLE documents("
    " key TEXT PRIMARY KEY NOT NULL, printer TEXT NOT NULL, kind TEXT NOT NULL,"
    " request TEXT NOT NULL, state TEXT NOT NULL, result INTEGER, message TEXT NOT NULL,"
    " accepted_at TEXT NOT NULL, finished_at TEXT NOT NULL, accepted_ms INTEGER NOT NULL);"
    "CREATE INDEX documents_by_printer ON documents(printer, accepted_ms);";

struct TStep {
  int to;  // the version after the step
  const char* sql;
};

// One entry per version after the first, in order.
const TStep kSteps[] = {
    // The journal's identity and a count that rises with every change of a document: the
    // seal beside the journal keeps both, so that an older copy is told from the journal.
    {2,
     "CREATE TABLE journal_seal(identity TEXT NOT NULL, changes INTEGER NOT NULL);"
     "INSERT INTO journal_seal VALUES(lower(hex(randomblob(16))), 0);"
     "CREATE TRIGGER documents_inserted AFTER INSERT ON documents BEGIN"
     " UPDATE journal_seal SET changes = changes + 1; END;"
     "CREATE TRIGGER documents_updated AFTER UPDATE ON documents BEGIN"
     " UPDATE journal_seal SET changes = changes + 1; END;"
     "CREATE TRIGGER documents_deleted AFTER DELETE ON documents BEGIN"
     " UPDATE journal_seal SET changes = changes + 1; END;"},
    // The address each request came from: drawer openings are traced to a client.
    {3, "ALTER TABLE documents ADD COLUMN client TEXT NOT NULL DEFAULT '';"},
    // Documents left unknown: the driver's log lines of the document, kept past the log's
    // rotation, and when and from what a later answer of the printer settled the row.
    {4,
     "ALTER TABLE documents ADD COLUMN evidence TEXT NOT NULL DEFAULT '';"
     "ALTER TABLE documents ADD COLUMN settled_at TEXT NOT NULL DEFAULT '';"
     "ALTER TABLE documents ADD COLUMN settled_from TEXT NOT NULL DEFAULT '';"},
    // The name of the token each request came with: which till or manager asked.
    {5, "ALTER TABLE documents ADD COLUMN token TEXT NOT NULL DEFAULT '';"},
    // The rows still printing, which each start looks for: few at any time, so the start
    // does not read the whole journal to find them.
    {6, "CREATE INDEX documents_printing ON documents(state) WHERE state='printing';"},
    // How many rows each printer has of each kind in each state, kept by the journal itself
    // as rows come, change and go: a start reads these few rows, not the whole journal.
    {7,
     "CREATE TABLE document_counts(printer TEXT NOT NULL, kind TEXT NOT NULL,"
     " state TEXT NOT NULL, n INTEGER NOT NULL, PRIMARY KEY(printer, kind, state))"
     " WITHOUT ROWID;"
     "INSERT INTO document_counts"
     " SELECT printer, kind, state, count(*) FROM documents GROUP BY 1, 2, 3;"
     "CREATE TRIGGER counts_inserted AFTER INSERT ON documents BEGIN"
     " INSERT INTO document_counts VALUES(NEW.printer, NEW.kind, NEW.state, 1)"
     " ON CONFLICT(printer, kind, state) DO UPDATE SET n = n + 1; END;"
     "CREATE TRIGGER counts_deleted AFTER DELETE ON documents BEGIN"
     " UPDATE document_counts SET n = n - 1"
     " WHERE printer = OLD.printer AND kind = OLD.kind AND state = OLD.state; END;"
     "CREATE TRIGGER counts_updated AFTER UPDATE OF printer, kind, state ON documents BEGIN"
     " UPDATE document_counts SET n = n - 1"
     " WHERE printer = OLD.printer AND kind = OLD.kind AND state = OLD.state;"
     " INSERT INTO document_counts VALUES(NEW.printer, NEW.kind, NEW.state, 1)"
     " ON CONFLICT(printer, kind, state) DO UPDATE SET n = n + 1; END;"},
};

bool Steps(sqlite3* db, int from, std::string& error) {
  int version = from;
  for (const TStep& step : kSteps) {
    if (step.to <= version) continue;
    if (!Exec(db, step.sql, error)) {
      error = "the step to schema " + std::to_string(step.to) + " failed: " + error;
      return false;
    }
    version = step.to;
  }
  return Exec(db, "UPDATE kovrad SET schema=" + std::to_string(version), error);
}

}  // namespace

int CurrentSchema() {
  return std::end(kSteps)[-1].to;
}

int SchemaOf(sqlite3* db, std::string& error) {
  bool empty = true, ours = false;
  {
    TQuery tables(db, "SELECT name FROM sqlite_master");
    if (!tables.ok()) {
      error = std::string("not an SQLite database (") + sqlite3_errmsg(db) + ")";
      return -1;
    }
    int step;
    while ((step = tables.Step()) == SQLITE_ROW) {
      empty = false;
      if (tables.Text(0) == "kovrad") ours = true;
    }
    if (step != SQLITE_DONE) {
      error = "not an SQLite database (" + tables.Error() + ")";
      return -1;
    }
  }
  if (empty) return 0;
  const auto other = [&error] {
    error = "the file is a database of something else, not a kovrad journal";
    return -1;
  };
  if (!ours) return other();
  TQuery mark(db, "SELECT application, schema FROM kovrad");
  if (!mark.ok() || mark.Step() != SQLITE_ROW || mark.Text(0) != kApplication) return other();
  const int64_t version = sqlite3_column_int64(mark.get(), 1);
  return version >= 1 && version < 1000000 ? static_cast<int>(version) : other();
}

bool CreateSchema(sqlite3* db, std::string& error) {
  if (!Exec(db, std::string("BEGIN;") + kFirstSchema, error)) return false;
  if (!Steps(db, 1, error) || !Exec(db, "COMMIT", error)) {
    std::string ignored;
    Exec(db, "ROLLBACK", ignored);
    return false;
  }
  return true;
}

bool Migrate(sqlite3* db, int& from, std::string& error) {
  from = SchemaOf(db, error);
  if (from < 1) {
    if (from == 0) error = "the file is an empty database, not a kovrad journal";
    return false;
  }
  if (from > CurrentSchema()) {
    error = "the journal has schema " + std::to_string(from) + "; this kovrad knows " +
            std::to_string(CurrentSchema());
    return false;
  }
  if (from == CurrentSchema()) return true;
  std::vector<std::string> problems;
  if (!CheckWhole(db, problems, error)) return false;
  if (!problems.empty()) {
    error = DamageMessage(sqlite3_db_filename(db, "main"), problems);
    return false;
  }
  if (!Exec(db, "BEGIN IMMEDIATE", error)) return false;
  if (!Steps(db, from, error) || !Exec(db, "COMMIT", error)) {
    std::string ignored;
    Exec(db, "ROLLBACK", ignored);
    return false;
  }
  return true;
}

}  // namespace kovrad::journal
