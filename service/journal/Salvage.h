// Getting out of a damaged journal: the rows that can still be read go into a new journal at
// the same path, the damaged file is kept beside it under a new name, and the keys whose rows
// could not be read are listed. Each of those keys gets a row of its own, `unknown`, so that
// a retry of it is refused rather than printed again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovrad::journal {

struct TSalvageReport {
  std::string keptAs;                 // where the damaged journal is now
  int64_t rowsSaved = 0;              // rows copied whole
  std::vector<std::string> lostKeys;  // keys whose rows could not be read
  bool keysIncomplete = false;        // the key index was damaged too: the list may miss keys
};

// `stamp` makes the kept file's name (JOURNAL.damaged-STAMP) and is the salvaged rows' time.
bool Salvage(const std::string& pathUtf8, const std::string& stamp,
             const std::string& finishedAtIso, TSalvageReport& report, std::string& error);

}  // namespace kovrad::journal
