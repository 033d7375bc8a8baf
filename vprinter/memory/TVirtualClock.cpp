#include "vprinter/memory/TVirtualClock.h"

#include "vprinter/core/DateTime.h"

namespace vp {

TVirtualClock::TVirtualClock(uint32_t seed, kovra::TLocalTime start) : start_(start) {
  SetSeed(seed);
}

void TVirtualClock::SetSeed(uint32_t seed) {
  // splitmix64 needs no warm-up and gives every seed, 0 included, a good stream.
  random_ = seed;
}

uint32_t TVirtualClock::Ticks() {
  return static_cast<uint32_t>(startTicks_ + static_cast<uint32_t>(elapsedMs_));
}

void TVirtualClock::Sleep(uint32_t ms) {
  sleeps_.push_back(ms);
  elapsedMs_ += ms;
}

uint32_t TVirtualClock::Random300() {
  random_ += 0x9E3779B97F4A7C15ull;
  uint64_t z = random_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top bits are the best ones; the bias of a modulo 300 of 32 bits is below 1e-7.
  return static_cast<uint32_t>((z >> 32) % 300);
}

kovra::TLocalTime TVirtualClock::Now() {
  const TDateTime base{start_.year, start_.month,  start_.day,
                       start_.hour, start_.minute, start_.second};
  const int64_t ms = ToMilliseconds(base) + start_.millisecond + static_cast<int64_t>(elapsedMs_);
  const TDateTime now = FromMilliseconds(ms);
  kovra::TLocalTime t;
  t.year = now.year;
  t.month = now.month;
  t.day = now.day;
  t.hour = now.hour;
  t.minute = now.minute;
  t.second = now.second;
  t.millisecond = static_cast<int>(((ms % 1000) + 1000) % 1000);
  return t;
}

}  // namespace vp
