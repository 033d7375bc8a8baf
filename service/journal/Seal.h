// The seal: a small file beside the journal (JOURNAL.seal) with the journal's identity and
// its change count, written to the disk after every commit. At start-up a journal whose
// identity differs from its seal's (another journal, a copy of one) or whose count is behind
// the seal's (a restored backup, a lost -wal) is refused: it does not know every key that
// was printed. A journal copied back together with its seal from the same moment is not
// told apart: both say the same.
//
// The file holds two slots written in turn, each with its own checksum: a write torn by a
// power loss leaves the other slot, one change behind, which the journal passes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "journal/Files.h"

namespace kovrad::journal {

class TSeal {
 public:
  static std::string PathFor(const std::string& journalUtf8) { return journalUtf8 + ".seal"; }

  // Compares the open journal with its seal and keeps the seal open for AfterCommit. A
  // journal without a seal gets one only when nothing was ever recorded in it or when its
  // identity was made just now (`identityIsNew`: the journal came from an older schema).
  // False with what is wrong and what to do.
  bool Open(sqlite3* db, const std::string& journalUtf8, bool identityIsNew, std::string& error);
  void Close();
  // The journal's count after a commit, on the disk when this returns true. A seal that
  // could not be written stays behind the journal, which the next start accepts.
  bool AfterCommit(sqlite3* db, std::string& error);

  // The journal's identity and count as the seal file says (for tests and --salvage).
  static bool Read(const std::string& sealUtf8, std::string& identity, int64_t& changes,
                   std::string& error);

 private:
  bool Write(int64_t changes, std::string& error);

  THeldFile file_;
  std::string identity_;
  int64_t written_ = -1;
};

}  // namespace kovrad::journal
