// Time as the driver needs it: a wrapping millisecond tick, sleeps, the random part of the
// pause after a NAK, and the local time for log stamps.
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

}  // namespace kovra
