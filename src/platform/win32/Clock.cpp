// The system clock on Windows.
#include "platform/clock.h"

#include <windows.h>

#include <mutex>
#include <random>

namespace kovra {
namespace {

class TWin32Clock final : public TClock {
 public:
  TWin32Clock() : random_(GetTickCount() ^ (GetCurrentProcessId() << 16)) {}

  uint32_t Ticks() override { return GetTickCount(); }
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
  uint32_t Random300() override {
    // One clock serves every device; hosts may drive devices from several threads.
    const std::lock_guard<std::mutex> hold(randomLock_);
    return std::uniform_int_distribution<uint32_t>(0, 299)(random_);
  }

  TLocalTime Now() override {
    SYSTEMTIME st;
    GetLocalTime(&st);
    TLocalTime t;
    t.year = st.wYear;
    t.month = st.wMonth;
    t.day = st.wDay;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    t.millisecond = st.wMilliseconds;
    return t;
  }

 private:
  std::mutex randomLock_;
  std::minstd_rand random_;
};

}  // namespace

TClock& SystemClock() {
  static TWin32Clock clock;
  return clock;
}

}  // namespace kovra
