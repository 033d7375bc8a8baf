// A port that answers each frame written with bytes a test scripts, and a clock that moves
// only when the link waits, so that time-outs cost nothing and timing lines are exact.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/port.h"

namespace kovra::test {

class TTestClock final : public TClock {
 public:
  uint32_t Ticks() override { return now; }
  void Sleep(uint32_t ms) override {
    now += ms;
    slept.push_back(ms);
  }
  uint32_t Random300() override { return random; }
  TLocalTime Now() override {
    TLocalTime t = start;
    uint32_t ms = now - startTicks + start.millisecond;
    t.millisecond = ms % 1000;
    uint32_t s = start.second + ms / 1000;
    t.second = s % 60;
    uint32_t m = start.minute + s / 60;
    t.minute = m % 60;
    t.hour = (start.hour + m / 60) % 24;
    return t;
  }

  uint32_t now = 1000;
  uint32_t startTicks = 1000;
  uint32_t random = 115;
  TLocalTime start{2026, 12, 19, 4, 5, 6, 789};
  std::vector<uint32_t> slept;
};

// One answer: bytes the printer sends after a frame, each after its own delay.
struct TAnswerByte {
  uint8_t byte;
  uint32_t delayMs;
};
using TAnswer = std::vector<TAnswerByte>;

// Bytes sent at once.
TAnswer Bytes(std::initializer_list<uint8_t> bytes);
TAnswer Bytes(const std::vector<uint8_t>& bytes);
// A reply packet for a body without its checksum: DLE STX, body with DLE doubled, checksum,
// DLE ETX.
std::vector<uint8_t> ReplyFrame(std::vector<uint8_t> body);
TAnswer operator+(TAnswer a, const TAnswer& b);

class TScriptedPort final : public TSerialPort {
 public:
  TScriptedPort(TTestClock& clock) : clock_(clock) {}

  void ApplyLineSettings() override { lineSettingsApplied = true; }
  void ApplyTimeouts(const TTimeouts& t) override {
    timeoutMs = t.readTotalConstant + t.readTotalPerByte;
  }
  bool ReadByte(uint8_t& byte) override;
  void Write(const uint8_t* data, size_t count) override;
  // Whatever the script still holds has arrived by the next exchange.
  void TakeWaiting(std::vector<uint8_t>& out) override;
  bool Gone() const override { return gone; }

  // Answers, one popped per frame written; with none left the printer stays silent.
  std::deque<TAnswer> answers;
  std::vector<std::vector<uint8_t>> written;
  uint32_t timeoutMs = 910;
  bool lineSettingsApplied = false;
  // The device behind the port has gone: nothing written arrives, nothing more is read.
  bool gone = false;
  // Called with each frame as it is written, before its answer is queued.
  std::function<void(const std::vector<uint8_t>&)> onWrite;

 private:
  TTestClock& clock_;
  std::deque<TAnswerByte> pending_;
};

}  // namespace kovra::test
