// The printer's own calendar clock: set to a date and time, it runs on with a time source
// (milliseconds, any origin) when one is given, and stands still otherwise.
#pragma once

#include <cstdint>
#include <functional>

#include "DateTime.h"

namespace vp {

class TPrinterClock {
 public:
  explicit TPrinterClock(const TDateTime& start) : baseMs_(ToMilliseconds(start)) {}

  int64_t NowMs() const;
  TDateTime Now() const { return FromMilliseconds(NowMs()); }
  void SetMs(int64_t ms);
  void Advance(uint64_t ms) { baseMs_ += static_cast<int64_t>(ms); }
  // Time then also follows source(). Time passed so far is kept. Release drops the source
  // only if owner set it, so that a port going away cannot unhook the one that replaced it.
  void SetSource(std::function<uint64_t()> source, const void* owner = nullptr);
  void Release(const void* owner);

 private:
  int64_t baseMs_ = 0;
  std::function<uint64_t()> source_;
  const void* owner_ = nullptr;
  uint64_t sourceAtBase_ = 0;
};

}  // namespace vp
