// The link's framing as both ends see it: DLE STX body DLE ETX, DLE doubled inside, a body
// whose bytes (checksum included) sum to 0 modulo 256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vp {

namespace ctl {
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t DLE = 0x10;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t SYN = 0x16;
}  // namespace ctl

using TBytes = std::vector<uint8_t>;

// The byte that makes the sum of the run plus itself 0 modulo 256.
uint8_t Checksum(const uint8_t* data, size_t count);
inline uint8_t Checksum(const TBytes& data) {
  return Checksum(data.data(), data.size());
}
bool ChecksumOk(const TBytes& body);  // false for an empty body

// Letter, code, parameters and the checksum appended.
TBytes MakeBody(uint8_t letter, uint8_t code, const TBytes& parameters = {});
// DLE STX, the body with every DLE doubled, DLE ETX.
TBytes Frame(const TBytes& body);

// Collects frames from a byte stream. Bytes outside a frame are dropped; DLE STX inside a
// frame starts it over (the sender gave up and began again); a body longer than maxBody is
// thrown away and the parser waits for the next DLE STX.
class TFrameParser {
 public:
  explicit TFrameParser(size_t maxBody = 256) : maxBody_(maxBody) {}
  // True when this byte completed a frame; Body() holds it until the next Feed.
  bool Feed(uint8_t byte);
  const TBytes& Body() const { return body_; }
  bool InFrame() const { return state_ != State::Idle && state_ != State::IdleDle; }
  void Reset();

 private:
  enum class State { Idle, IdleDle, Body, BodyDle, Discard, DiscardDle };
  size_t maxBody_;
  State state_ = State::Idle;
  TBytes body_;
};

// Every complete frame body in a byte stream, in order.
std::vector<TBytes> DecodeFrames(const uint8_t* data, size_t count);
inline std::vector<TBytes> DecodeFrames(const TBytes& data) {
  return DecodeFrames(data.data(), data.size());
}

// A reply body taken apart. Data is everything between StateByte and the checksum.
struct TReply {
  uint8_t letter = 0;
  uint8_t echo = 0;
  uint8_t status = 0;
  uint8_t error = 0;
  uint8_t state = 0;
  TBytes data;

  int32_t Int32(size_t p) const;
  uint16_t Int16(size_t p) const;
  uint64_t Int40(size_t p) const;
};

// Null when the body is shorter than five bytes plus checksum or its checksum is wrong.
std::optional<TReply> ParseReply(const TBytes& body);

// "10 02 41 ..." for messages and test failures.
std::string Hex(const uint8_t* data, size_t count);
inline std::string Hex(const TBytes& data) {
  return Hex(data.data(), data.size());
}

}  // namespace vp
