/*
 * Simulates the printer's end of the line without real waiting. Each write moves the next scripted
 * answer into a queue of pending bytes, and reads drain that queue while advancing the test clock.
 */
#include "support/ScriptedPort.h"

namespace kovra::test {

TAnswer Bytes(std::initializer_list<uint8_t> bytes) {
  TAnswer a;
  for (uint8_t b : bytes) a.push_back({b, 0});
  return a;
}

TAnswer Bytes(const std::vector<uint8_t>& bytes) {
  TAnswer a;
  for (uint8_t b : bytes) a.push_back({b, 0});
  return a;
}

std::vector<uint8_t> ReplyFrame(std::vector<uint8_t> body) {
  uint8_t sum = 0;
  for (uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
  // Makes body and checksum add up to 0 modulo 256: 41 01 sums to 42, so BE follows. It joins the
  // body to get the same DLE doubling.
  body.push_back(static_cast<uint8_t>(-sum));
  std::vector<uint8_t> frame{0x10, 0x02};
  for (uint8_t b : body) {
    frame.push_back(b);
    if (b == 0x10) frame.push_back(0x10);
  }
  frame.push_back(0x10);
  frame.push_back(0x03);
  return frame;
}

TAnswer operator+(TAnswer a, const TAnswer& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool TScriptedPort::ReadByte(uint8_t& byte) {
  if (gone) pending_.clear();
  if (!pending_.empty() && pending_.front().delayMs <= timeoutMs) {
    clock_.now += pending_.front().delayMs;
    byte = pending_.front().byte;
    pending_.pop_front();
    return true;
  }
  // The wait already spent counts: with a time-out of 910, a delay of 1000 fails once, then
  // arrives after 90 more.
  if (!pending_.empty()) pending_.front().delayMs -= timeoutMs;
  clock_.now += timeoutMs;
  return false;
}

void TScriptedPort::TakeWaiting(std::vector<uint8_t>& out) {
  for (const TAnswerByte& b : pending_) out.push_back(b.byte);
  pending_.clear();
}

void TScriptedPort::Write(const uint8_t* data, size_t count) {
  if (gone) return;
  written.emplace_back(data, data + count);
  if (onWrite) onWrite(written.back());
  if (answers.empty()) return;
  for (const TAnswerByte& b : answers.front()) pending_.push_back(b);
  answers.pop_front();
}

}  // namespace kovra::test
