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

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "journal/Files.h"

namespace kovrad::journal {

class TSeal {
 public:
  TSeal() = default;
  ~TSeal() { Close(); }
  TSeal(const TSeal&) = delete;
  TSeal& operator=(const TSeal&) = delete;

  static std::string PathFor(const std::string& journalUtf8) { return journalUtf8 + ".seal"; }

  // Compares the open journal with its seal and keeps the seal open for AfterCommit. A
  // journal without a seal gets one only when nothing was ever recorded in it or when its
  // identity was made just now (`identityIsNew`: the journal came from an older schema).
  // False with what is wrong and what to do.
  bool Open(sqlite3* db, const std::string& journalUtf8, bool identityIsNew, std::string& error);
  void Close();
  // Takes the journal's count after a commit. A thread of the seal's own writes it to the
  // disk at once, so that a document does not wait for a second sync; under load one write
  // takes several commits. A seal behind the journal (not yet written, or not writable) is
  // accepted by the next start. False with the reason when the count cannot be read, or when
  // an earlier write failed (reported once).
  bool AfterCommit(sqlite3* db, std::string& error);

  // The journal's identity and count as the seal file says (for tests and --salvage).
  static bool Read(const std::string& sealUtf8, std::string& identity, int64_t& changes,
                   std::string& error);

 private:
  bool Write(int64_t changes, std::string& error);
  void StartWriter();
  void StopWriter();

  THeldFile file_;
  std::string identity_;
  int64_t written_ = -1;

  std::mutex lock_;
  std::condition_variable wake_;
  int64_t wanted_ = -1;  // the count to write next
  bool stop_ = false;
  std::string failure_;  // the writer's last failure, not yet reported
  std::thread writer_;
};

}  // namespace kovrad::journal
