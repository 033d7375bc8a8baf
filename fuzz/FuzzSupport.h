// What the fuzz targets share: a clock that moves only when the driver waits, so that
// time-outs cost nothing, and a private folder for the logs.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/clock.h"

namespace kovra::fuzz {

class TFuzzClock final : public TClock {
 public:
  uint32_t Ticks() override { return static_cast<uint32_t>(elapsedMs); }
  void Sleep(uint32_t ms) override { elapsedMs += ms; }
  uint32_t Random300() override { return static_cast<uint32_t>(++draws * 7919u % 300u); }
  TLocalTime Now() override {
    const uint64_t s = elapsedMs / 1000;
    return TLocalTime{2026,
                      12,
                      19,
                      static_cast<int>(s / 3600 % 24),
                      static_cast<int>(s / 60 % 60),
                      static_cast<int>(s % 60),
                      static_cast<int>(elapsedMs % 1000)};
  }
  void Advance(uint64_t ms) { elapsedMs += ms; }

  uint64_t elapsedMs = 0;
  uint32_t draws = 0;
};

// A folder of this process's own, in memory when the machine has /dev/shm (every log flush
// ends in an fsync, which on a disk would dominate the run). Removed at exit.
inline const std::string& LogFolder() {
  // Never destroyed, so that the clean-up at exit can still read it.
  static const std::string* folder = [] {
    const std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    const std::filesystem::path dir = base / ("kovra-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return new std::string(dir.string());
  }();
  static const bool cleanUp = std::atexit([] {
                                std::error_code ec;
                                std::filesystem::remove_all(*folder, ec);
                              }) == 0;
  (void)cleanUp;
  return *folder;
}

// A broken invariant is a finding: stop here so that libFuzzer keeps the input.
#define KOVRA_FUZZ_CHECK(condition)     \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (0)

}  // namespace kovra::fuzz
