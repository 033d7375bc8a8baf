/*
 * Serves ticks from the monotonic clock and log stamps from the wall clock, so setting the system
 * time shifts the stamps but not measured intervals. SystemClock hands all callers the same
 * object, built at the first call.
 */
#include "platform/clock.h"

#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <mutex>
#include <random>

namespace kovra {

namespace {

class TPosixClock final : public TClock {
 public:
  uint32_t Ticks() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast keeps the low 32 bits, which gives the wrap that ElapsedTicks allows for; 12 s and
    // 345678901 ns give 12345.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
  }

  void Sleep(uint32_t ms) override {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    // An interrupted nanosleep leaves the remaining time in ts, so the loop sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  uint32_t Random300() override {
    // One clock serves every device; hosts may drive devices from several threads.
    const std::lock_guard<std::mutex> hold(randomLock_);
    return std::uniform_int_distribution<uint32_t>(0, 299)(rng_);
  }

  TLocalTime Now() override {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    return TLocalTime{local.tm_year + 1900,
                      local.tm_mon + 1,
                      local.tm_mday,
                      local.tm_hour,
                      local.tm_min,
                      local.tm_sec,
                      static_cast<int>(tv.tv_usec / 1000)};
  }

 private:
  std::mutex randomLock_;
  std::minstd_rand rng_{std::random_device{}()};
};

}  // namespace

TClock& SystemClock() {
  static TPosixClock clock;
  return clock;
}

}  // namespace kovra
