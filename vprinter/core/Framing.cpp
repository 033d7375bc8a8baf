/*
 * Builds and checks message bodies, wraps them in frames, and recovers them from a byte stream. On
 * the way out, MakeBody appends the checksum and Frame then escapes the whole body, so a checksum
 * equal to DLE is doubled like other bytes. On the way in, TFrameParser removes the escapes one
 * byte at a time but does not check the sum; ParseReply does that before it splits the fields.
 * DecodeFrames runs the same parser over a complete buffer.
 */
#include "Framing.h"

#include <cstdio>

namespace vp {

uint8_t Checksum(const uint8_t* data, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  // For the bytes 41 00 the sum is 41 hex and the result BF, since 41 + BF = 100 hex, which is 0
  // in one byte.
  return static_cast<uint8_t>(-sum);
}

bool ChecksumOk(const TBytes& body) {
  if (body.empty()) return false;
  uint8_t sum = 0;
  for (uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
  return sum == 0;
}

TBytes MakeBody(uint8_t letter, uint8_t code, const TBytes& parameters) {
  TBytes body;
  body.reserve(parameters.size() + 3);
  body.push_back(letter);
  body.push_back(code);
  body.insert(body.end(), parameters.begin(), parameters.end());
  body.push_back(Checksum(body));
  return body;
}

TBytes Frame(const TBytes& body) {
  TBytes out;
  // Room for the worst case, a body made only of DLE bytes, plus the four delimiter bytes.
  out.reserve(body.size() * 2 + 4);
  out.push_back(ctl::DLE);
  out.push_back(ctl::STX);
  for (uint8_t b : body) {
    out.push_back(b);
    if (b == ctl::DLE) out.push_back(ctl::DLE);
  }
  out.push_back(ctl::DLE);
  out.push_back(ctl::ETX);
  return out;
}

void TFrameParser::Reset() {
  state_ = State::Idle;
  body_.clear();
}

bool TFrameParser::Feed(uint8_t byte) {
  switch (state_) {
    case State::Idle:
      if (byte == ctl::DLE) state_ = State::IdleDle;
      return false;
    case State::IdleDle:
      if (byte == ctl::STX) {
        body_.clear();
        state_ = State::Body;
      } else {
        // Another DLE may itself be the start of DLE STX, so the parser stays ready for STX.
        state_ = byte == ctl::DLE ? State::IdleDle : State::Idle;
      }
      return false;
    case State::Body:
      if (byte == ctl::DLE) {
        state_ = State::BodyDle;
        return false;
      }
      break;
    case State::BodyDle:
      if (byte == ctl::ETX) {
        // body_ is left filled for the caller; it is cleared when the next frame starts.
        state_ = State::Idle;
        return true;
      }
      if (byte == ctl::STX) {
        body_.clear();
        state_ = State::Body;
        return false;
      }
      // DLE DLE is one DLE; a DLE before any other byte is taken as that byte.
      state_ = State::Body;
      break;
    case State::Discard:
      if (byte == ctl::DLE) state_ = State::DiscardDle;
      return false;
    case State::DiscardDle:
      if (byte == ctl::STX) {
        body_.clear();
        state_ = State::Body;
      } else {
        // Unlike in IdleDle, a second DLE completes an escaped pair here. Staying in DiscardDle
        // would let a following 03 data byte pass for the end of the frame.
        state_ = byte == ctl::ETX ? State::Idle : State::Discard;
      }
      return false;
  }
  // Only unescaped data bytes get this far, so a doubled DLE counts once. With the default limit
  // of 256, byte 257 discards the frame.
  if (body_.size() >= maxBody_) {
    body_.clear();
    state_ = State::Discard;
    return false;
  }
  body_.push_back(byte);
  return false;
}

std::vector<TBytes> DecodeFrames(const uint8_t* data, size_t count) {
  std::vector<TBytes> frames;
  TFrameParser parser(1 << 20);
  for (size_t i = 0; i < count; ++i)
    if (parser.Feed(data[i])) frames.push_back(parser.Body());
  return frames;
}

int32_t TReply::Int32(size_t p) const {
  uint32_t v = 0;
  // Little-endian, with bytes past the end read as zero: E8 03 alone gives 1000.
  for (size_t i = 0; i < 4; ++i)
    if (p + i < data.size()) v |= static_cast<uint32_t>(data[p + i]) << (8 * i);
  return static_cast<int32_t>(v);
}

uint16_t TReply::Int16(size_t p) const {
  uint16_t v = 0;
  for (size_t i = 0; i < 2; ++i)
    if (p + i < data.size()) v = static_cast<uint16_t>(v | data[p + i] << (8 * i));
  return v;
}

uint64_t TReply::Int40(size_t p) const {
  uint64_t v = 0;
  for (size_t i = 0; i < 5; ++i)
    if (p + i < data.size()) v |= static_cast<uint64_t>(data[p + i]) << (8 * i);
  return v;
}

std::optional<TReply> ParseReply(const TBytes& body) {
  // Six bytes are five header fields and the checksum. The length test also keeps the data range
  // below valid; at exactly six, data is empty.
  if (body.size() < 6 || !ChecksumOk(body)) return std::nullopt;
  TReply r;
  r.letter = body[0];
  r.echo = body[1];
  r.status = body[2];
  r.error = body[3];
  r.state = body[4];
  r.data.assign(body.begin() + 5, body.end() - 1);
  return r;
}

std::string Hex(const uint8_t* data, size_t count) {
  std::string out;
  out.reserve(count * 3);
  char buf[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", data[i]);
    out += buf;
  }
  return out;
}

}  // namespace vp
