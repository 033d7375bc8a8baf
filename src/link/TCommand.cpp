/*
 * Each writer of parameters ends in PutByte, which puts its byte over the old checksum and a new
 * checksum behind it.
 */
#include "link/TCommand.h"

namespace kovra {

TCommand::TCommand(uint8_t letter, uint8_t code) {
  bytes_[0] = letter;
  bytes_[1] = code;
  sum_ = static_cast<uint8_t>(letter + code);
  bytes_[2] = static_cast<uint8_t>(-sum_);
}

TCommand& TCommand::PutByte(uint8_t value) {
  // The last slot stays free for the checksum; a byte that no longer fits is dropped and the
  // caller is not told.
  if (length_ < kCapacity - 1) {
    bytes_[length_++] = value;
    sum_ = static_cast<uint8_t>(sum_ + value);
    bytes_[length_] = static_cast<uint8_t>(-sum_);
  }
  return *this;
}

TCommand& TCommand::PutBcd(uint8_t value) {
  // Tens go in the high half, so 31 becomes 0x31; hundreds are lost, so 112 gives 0x12.
  return PutByte(static_cast<uint8_t>(16 * ((value / 10) % 10) + value % 10));
}

TCommand& TCommand::PutInt16(uint16_t value) {
  PutByte(static_cast<uint8_t>(value));
  return PutByte(static_cast<uint8_t>(value >> 8));
}

TCommand& TCommand::PutInt24(int32_t value) {
  // Low byte first: -1000 goes out as 18 FC FF.
  const uint32_t v = static_cast<uint32_t>(value);
  PutByte(static_cast<uint8_t>(v));
  PutByte(static_cast<uint8_t>(v >> 8));
  return PutByte(static_cast<uint8_t>(v >> 16));
}

TCommand& TCommand::PutInt32(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  PutInt16(static_cast<uint16_t>(v));
  return PutInt16(static_cast<uint16_t>(v >> 16));
}

TCommand& TCommand::PutText(const ShortString& text, uint8_t maxLength) {
  const uint8_t length = text.Length() > maxLength ? maxLength : text.Length();
  PutByte(length);
  for (uint8_t i = 0; i < length; ++i) PutByte(static_cast<uint8_t>(text.Str()[i]));
  return *this;
}

TCommand& TCommand::PutPassword(int32_t password) {
  // A second password would replace the first one's range, leaving the first unmasked.
  secretBegin_ = length_;
  PutInt16(static_cast<uint16_t>(password));
  secretEnd_ = length_;
  return *this;
}

}  // namespace kovra
