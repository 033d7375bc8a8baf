// Time as the driver needs it: a wrapping millisecond tick, sleeps, the random part of the
// pause after a NAK, the local time for log stamps, and the stopwatch over the ticks.
#pragma once

#include <cstdint>

namespace kovra {

struct TLocalTime {
  int year = 0;   // four digits
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

class TClock {
 public:
  virtual ~TClock() = default;
  virtual uint32_t Ticks() = 0;  // milliseconds, wraps at 32 bits
  virtual void Sleep(uint32_t ms) = 0;
  virtual uint32_t Random300() = 0;  // uniform 0..299
  virtual TLocalTime Now() = 0;
};

// The operating system's clock; lives as long as the process.
TClock& SystemClock();

// Milliseconds from start to now, across the wrap of the tick counter.
inline uint32_t ElapsedTicks(uint32_t start, uint32_t now) {
  return now - start;
}

}  // namespace kovra
