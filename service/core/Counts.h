// The journal's rows counted by printer, kind and state, kept in memory so that a scrape of
// the metrics reads no journal: loaded once at the start, then moved with every row the
// print service begins, finishes, forgets or settles.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "Journal.h"

namespace kovrad {

class TDocumentCounts {
 public:
  using TKey = std::tuple<std::string, std::string, TDocumentState>;  // printer, kind, state

  void Load(const std::vector<TDocumentCount>& counts);
  // A row of `printer` and `kind` went from one state to another (none: it was made, or
  // removed).
  void Moved(const std::string& printer, const std::string& kind,
             std::optional<TDocumentState> from, std::optional<TDocumentState> to);
  std::map<TKey, int64_t> Snapshot();

 private:
  std::mutex lock_;
  std::map<TKey, int64_t> counts_;
};

}  // namespace kovrad
