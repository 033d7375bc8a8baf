// Where a journal comes from: kovrad never makes one by itself where one is expected, since a
// new journal would let every key of the old one print again. A new journal is made by an
// explicit step (--init-journal), only where nothing of a journal is.
#pragma once

#include <sqlite3.h>

#include <string>

namespace kovrad::journal {

// False, with what to do, when the journal is missing or empty (0 bytes).
bool CheckPresent(const std::string& pathUtf8, std::string& error);

// Makes a new, empty journal with its seal; only where there is no journal, no -wal and no
// seal. False with the reason; nothing is changed then.
bool InitJournal(const std::string& pathUtf8, std::string& error);

// A new journal file at `pathUtf8` (which must not exist) with the current tables, left open
// in `db` for more (the salvage's rows); closed by the caller.
bool CreateJournalFile(const std::string& pathUtf8, sqlite3*& db, std::string& error);

// Gives the journal at `pathUtf8`, which has none, its seal.
bool SealNewJournal(const std::string& pathUtf8, std::string& error);

}  // namespace kovrad::journal
