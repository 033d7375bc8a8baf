// A clock that only moves when told to: sleeps and silent reads advance it at once, so a
// test of three silent transmissions takes microseconds and its timing lines are exact.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/clock.h"

namespace vp {

class TVirtualClock : public kovra::TClock {
 public:
  explicit TVirtualClock(uint32_t seed = 1, kovra::TLocalTime start = {2024, 1, 15, 9, 0, 0, 0});

  // kovra::TClock
  uint32_t Ticks() override;  // startTicks + elapsed, wrapping at 32 bits
  void Sleep(uint32_t ms) override;
  uint32_t Random300() override;     // deterministic from the seed
  kovra::TLocalTime Now() override;  // start + elapsed

  void Advance(uint64_t ms) { elapsedMs_ += ms; }
  uint64_t ElapsedMs() const { return elapsedMs_; }
  // The tick counter's value at elapsed 0, to test the 32-bit wrap.
  void SetStartTicks(uint32_t ticks) { startTicks_ = ticks; }
  void SetStart(const kovra::TLocalTime& start) { start_ = start; }
  void SetSeed(uint32_t seed);
  // Every Sleep asked for, in order.
  const std::vector<uint32_t>& Sleeps() const { return sleeps_; }

 private:
  uint64_t elapsedMs_ = 0;
  uint32_t startTicks_ = 0;
  kovra::TLocalTime start_;
  uint64_t random_ = 0;
  std::vector<uint32_t> sleeps_;
};

}  // namespace vp
