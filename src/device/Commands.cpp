// Parameter encoders and reply readers.
#include <cstring>

#include "device/TDevice.h"

namespace kovra {

// Packs the last two decimal digits, tens in the high half: 31 becomes 0x31, and so does 131, its
// hundreds dropped.
void TDevice::PutBcd(uint8_t value) {
  PutByte(static_cast<uint8_t>(16 * ((value / 10) % 10) + value % 10));
}

void TDevice::PutInt16(uint16_t value) {
  PutByte(static_cast<uint8_t>(value));
  PutByte(static_cast<uint8_t>(value >> 8));
}

// Low byte first; the top eight bits of the value are dropped.
void TDevice::PutInt24(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  PutByte(static_cast<uint8_t>(v));
  PutByte(static_cast<uint8_t>(v >> 8));
  PutByte(static_cast<uint8_t>(v >> 16));
}

// The unsigned cast keeps the bit pattern, so a cash magnitude above 2147483647, which CashInOut
// passes as a negative number, still goes out whole.
void TDevice::PutInt32(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  PutByte(static_cast<uint8_t>(v));
  PutByte(static_cast<uint8_t>(v >> 8));
  PutByte(static_cast<uint8_t>(v >> 16));
  PutByte(static_cast<uint8_t>(v >> 24));
}

// Puts a length byte, then that many bytes with no padding; the cut counts bytes, not characters.
void TDevice::PutText(const ShortString& text, uint8_t maxLength) {
  const uint8_t length = text.Length() > maxLength ? maxLength : text.Length();
  PutByte(length);
  for (uint8_t i = 0; i < length; ++i) PutByte(static_cast<uint8_t>(text.Str()[i]));
}

// Data byte p is body byte 5 + p; the checksum is not data. A short reply gives zeros past its
// end, never bytes an older reply left behind.
uint8_t TDevice::ReplyByte(int p) const {
  return p < 0 ? 0 : BodyByte(5 + p);
}

void TDevice::ReplyBytes(uint8_t* dest, int p, int count) const {
  for (int i = 0; i < count; ++i) dest[i] = ReplyByte(p + i);
}

uint16_t TDevice::ReplyInt16(int p) const {
  return static_cast<uint16_t>(ReplyByte(p) | (ReplyByte(p + 1) << 8));
}

// Built from the highest byte down, as the lowest comes first; FF FF FF FF reads as -1.
int32_t TDevice::ReplyInt32(int p) const {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | ReplyByte(p + i);
  return static_cast<int32_t>(v);
}

// Five bytes without sign extension, so the result is never negative.
int64_t TDevice::ReplyInt40(int p) const {
  uint64_t v = 0;
  for (int i = 4; i >= 0; --i) v = (v << 8) | ReplyByte(p + i);
  return static_cast<int64_t>(v);
}

// A count of zero or less builds the result from an empty string.
ShortString TDevice::ReplyText(int p, int count) const {
  std::string text(static_cast<size_t>(count < 0 ? 0 : count), '\0');
  for (int i = 0; i < count; ++i) text[i] = static_cast<char>(ReplyByte(p + i));
  return ShortString(text);
}

}  // namespace kovra
