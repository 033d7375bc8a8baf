// The journal's schema and its versions. The table `kovrad` carries the version; a journal of
// an older version is brought to the current one in place, one step per version. A change of
// the journal's tables is one more entry in the list of steps in Migrate.cpp.
#pragma once

#include <sqlite3.h>

#include <string>

namespace kovrad::journal {

int CurrentSchema();

// The schema of an open database: 1 and up for a kovrad journal, 0 for a database with no
// tables at all, -1 for anything else (error says what it is).
int SchemaOf(sqlite3* db, std::string& error);

// Makes the tables of a new journal, at the current version, in a database with none.
bool CreateSchema(sqlite3* db, std::string& error);

// Brings the journal to the current version in one transaction: all steps or none. The
// journal is checked whole before it is changed. `from` is the version it had. A journal
// newer than this kovrad is refused, never changed.
bool Migrate(sqlite3* db, int& from, std::string& error);

}  // namespace kovrad::journal
