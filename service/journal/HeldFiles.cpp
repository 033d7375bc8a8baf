/*
 * Opens the journal, its -wal and its seal, and later compares each held file with what is at its
 * path. Open first drops what was held before and ends up holding either each of these files that
 * exists or, on failure, none. StillAtPath reports the first one that no longer matches.
 */
#include "journal/HeldFiles.h"

#include "journal/Seal.h"

namespace kovrad::journal {

bool TJournalFiles::Open(const std::string& journal, std::string& error) {
  Close();
  journal_ = journal;
  for (const std::string& path : {journal, journal + "-wal", TSeal::PathFor(journal)}) {
    // A journal not in WAL mode has no -wal; the journal itself must be there.
    if (path != journal && StateOf(path) == TPathState::Missing) continue;
    auto held = std::make_unique<THeld>();
    held->path = path;
    if (!held->file.Open(path, false, error)) {
      Close();
      return false;
    }
    held_.push_back(std::move(held));
  }
  return true;
}

void TJournalFiles::Close() {
  held_.clear();
}

// With nothing held, before Open or after Close, there is nothing to compare and the answer is
// true.
bool TJournalFiles::StillAtPath(std::string& error) const {
  for (const auto& held : held_) {
    std::string what;
    if (held->file.StillAt(held->path, what)) continue;
    error = "the journal is no longer the file kovrad opened: " + what +
            ". kovrad takes no new documents, since they would be lost with it; it answers "
            "what it knows. Stop kovrad and put the journal " +
            journal_ + " back (with its -wal file and its seal)";
    return false;
  }
  return true;
}

}  // namespace kovrad::journal
