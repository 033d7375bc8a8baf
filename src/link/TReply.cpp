/*
 * Turns stretches of a reply's data bytes into numbers and text, least significant byte first.
 * Each reader fetches its bytes through ReplyByte, so a field cut short by a brief reply is filled
 * with zeros.
 */
#include "link/TReply.h"

#include <string>

#include "link/Protocol.h"

namespace kovra {

bool TReply::ChecksumIsRight() const {
  return length_ >= 1 && Checksum(bytes_, length_ - 1) == bytes_[length_ - 1];
}

void TReply::ReplyBytes(uint8_t* dest, int p, int count) const {
  for (int i = 0; i < count; ++i) dest[i] = ReplyByte(p + i);
}

uint16_t TReply::ReplyInt16(int p) const {
  return static_cast<uint16_t>(ReplyByte(p) | (ReplyByte(p + 1) << 8));
}

int32_t TReply::ReplyInt32(int p) const {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | ReplyByte(p + i);
  return static_cast<int32_t>(v);
}

// Five bytes leave the top 24 bits zero, so the result is never negative: 01 00 00 00 01 reads as
// 4294967297.
int64_t TReply::ReplyInt40(int p) const {
  uint64_t v = 0;
  for (int i = 4; i >= 0; --i) v = (v << 8) | ReplyByte(p + i);
  return static_cast<int64_t>(v);
}

ShortString TReply::ReplyText(int p, int count) const {
  std::string text(static_cast<size_t>(count < 0 ? 0 : count), '\0');
  for (int i = 0; i < count; ++i) text[i] = static_cast<char>(ReplyByte(p + i));
  return ShortString(text);
}

}  // namespace kovra
