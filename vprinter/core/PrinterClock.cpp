/*
 * Computes the time as a base plus what the source has counted since that base was set, so
 * changing either part means resampling the other.
 */
#include "PrinterClock.h"

namespace vp {

int64_t TPrinterClock::NowMs() const {
  int64_t now = baseMs_;
  if (source_) now += static_cast<int64_t>(source_() - sourceAtBase_);
  return now;
}

void TPrinterClock::SetMs(int64_t ms) {
  baseMs_ = ms;
  sourceAtBase_ = source_ ? source_() : 0;
}

void TPrinterClock::SetSource(std::function<uint64_t()> source, const void* owner) {
  // Folds the time elapsed on the old source into the base before that source is replaced.
  baseMs_ = NowMs();
  source_ = std::move(source);
  owner_ = owner;
  sourceAtBase_ = source_ ? source_() : 0;
}

void TPrinterClock::Release(const void* owner) {
  if (source_ && owner_ == owner) SetSource(nullptr, nullptr);
}

}  // namespace vp
