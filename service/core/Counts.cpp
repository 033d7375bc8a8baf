#include "core/Counts.h"

namespace kovrad {

void TDocumentCounts::Load(const std::vector<TDocumentCount>& counts) {
  std::lock_guard<std::mutex> hold(lock_);
  // Rows moved before the load (none: new keys wait for the start's check) are kept on top.
  for (const TDocumentCount& c : counts) counts_[{c.printer, c.kind, c.state}] += c.count;
}

void TDocumentCounts::Moved(const std::string& printer, const std::string& kind,
                            std::optional<TDocumentState> from, std::optional<TDocumentState> to) {
  if (from == to) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (from) --counts_[{printer, kind, *from}];
  if (to) ++counts_[{printer, kind, *to}];
}

std::map<TDocumentCounts::TKey, int64_t> TDocumentCounts::Snapshot() {
  std::lock_guard<std::mutex> hold(lock_);
  return counts_;
}

}  // namespace kovrad
