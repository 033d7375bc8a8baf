/*
 * Checks that a journal is there to start on, and makes one where none is. InitJournal builds the
 * database under a side name through CreateJournalFile, closes it, renames it to its path and has
 * SealNewJournal open it again there for its seal. CheckPresent changes nothing: it answers a
 * missing file and an empty one with different instructions.
 */
#include "journal/Init.h"

#include "journal/Files.h"
#include "journal/Migrate.h"
#include "journal/Seal.h"
#include "journal/Sql.h"

namespace kovrad::journal {

bool CheckPresent(const std::string& path, std::string& error) {
  const std::string init = "'kovrad --init-journal --journal " + path + "'";
  switch (StateOf(path)) {
    case TPathState::Present: return true;
    case TPathState::Missing:
      error = "the journal " + path +
              " does not exist. kovrad never makes a journal by itself: a new one would print "
              "again every key the old one knew. For the first start of this till run " +
              init +
              " once. If a journal was used here, it was deleted or moved: put it back (with its "
              "-wal file and its seal)";
      return false;
    case TPathState::Empty: break;
  }
  error = "the journal " + path +
          " is empty (0 bytes): kovrad does not take an emptied journal for a new one. Put the "
          "journal back from a copy (with its -wal file and its seal). If no journal was ever "
          "used here, remove the empty file and run " +
          init;
  return false;
}

bool CreateJournalFile(const std::string& path, sqlite3*& db, std::string& error) {
  db = nullptr;
  if (StateOf(path) != TPathState::Missing) {
    error = path + " exists already";
    return false;
  }
  // SQLite usually hands back a handle even when the open fails: it holds the message and must be
  // closed. It is null when memory ran out, which sqlite3_close accepts.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    db = nullptr;
    return false;
  }
  // FULL makes the schema's commit wait for the disk. On failure db is null again, so the caller
  // has nothing to close.
  if (!Exec(db, "PRAGMA synchronous=FULL", error) || !CreateSchema(db, error)) {
    sqlite3_close(db);
    db = nullptr;
    return false;
  }
  return true;
}

bool SealNewJournal(const std::string& path, std::string& error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return false;
  }
  TSeal seal;
  const bool ok = seal.Open(db, path, true, error);
  seal.Close();
  sqlite3_close(db);
  return ok;
}

bool InitJournal(const std::string& path, std::string& error) {
  // One of the three is enough to refuse: a seal or -wal without its database still tells of a
  // journal that was here.
  for (const std::string& part : {path, path + "-wal", TSeal::PathFor(path)}) {
    if (StateOf(part) != TPathState::Missing) {
      error = part +
              " exists: --init-journal makes a journal only where none is, and never replaces "
              "one (kovrad would print again every key it knew). Start kovrad on it as it is";
      return false;
    }
  }
  // Made aside and renamed into place: a journal half made is never at the path.
  const std::string made = path + ".new";
  // CreateJournalFile refuses a file that exists, so what an interrupted run left under the side
  // name goes first.
  for (const std::string& leftover : {made, made + "-journal", made + "-wal"}) {
    if (!RemoveIfThere(leftover, error)) return false;
  }
  sqlite3* db = nullptr;
  if (!CreateJournalFile(made, db, error)) return false;
  // Closed before the rename, since Windows refuses to rename a file that SQLite holds open.
  sqlite3_close(db);
  // The seal comes last because its path is derived from the journal's final path; it is not tried
  // when the rename failed.
  return RenameDurably(made, path, error) && SealNewJournal(path, error);
}

}  // namespace kovrad::journal
