// A reply of the printer: its body as the link received it (checksum included), and the
// readers of its fields. A byte beyond the body reads as 0, never as a byte an older reply
// left behind.
#pragma once

#include <cstdint>

#include "text/ShortString.h"

namespace kovra {

class TReply {
 public:
  static constexpr int32_t kCapacity = 256;

  void Clear() { length_ = 0; }
  // The link appends the unescaped body bytes as they arrive; it never sends more than fit.
  void Append(uint8_t b) {
    if (length_ < kCapacity) bytes_[length_++] = b;
  }
  // The body with its checksum.
  const uint8_t* Bytes() const { return bytes_; }
  int32_t Size() const { return length_; }
  bool ChecksumIsRight() const;

  // Body byte i; 0 past the fields (the checksum is no field).
  uint8_t BodyByte(int i) const { return i >= 0 && i < length_ - 1 ? bytes_[i] : 0; }
  uint8_t CommandEcho() const { return BodyByte(1); }
  uint8_t StatusByte() const { return BodyByte(2); }
  uint8_t PrinterError() const { return BodyByte(3); }
  uint8_t StateByte() const { return BodyByte(4); }

  // Data byte p is body byte 5 + p.
  uint8_t ReplyByte(int p) const { return p < 0 ? 0 : BodyByte(5 + p); }
  void ReplyBytes(uint8_t* dest, int p, int count) const;
  uint16_t ReplyInt16(int p) const;
  int32_t ReplyInt32(int p) const;
  int64_t ReplyInt40(int p) const;
  ShortString ReplyText(int p, int count) const;

  uint16_t ModeWord() const { return ReplyInt16(0); }
  bool NotReady() const { return StatusByte() & 0x01; }
  bool NoPaper() const { return StatusByte() & 0x02; }
  bool FiscalMemoryFault() const { return StatusByte() & 0x04; }
  bool ClockFault() const { return StatusByte() & 0x08; }
  bool NoDisplay() const { return StatusByte() & 0x10; }
  bool ShiftExpired() const { return StatusByte() & 0x20; }
  bool PowerFault() const { return StatusByte() & 0x40; }
  bool CommandRejected() const { return StatusByte() & 0x80; }
  bool Fiscalised() const { return StateByte() & 0x10; }
  bool ShiftOpen() const { return StateByte() & 0x20; }
  bool ReceiptOpen() const { return StateByte() & 0x40; }
  bool NonFiscalOpen() const { return ModeWord() & 0x800; }
  bool OnlineMode() const { return ModeWord() & 0x4000; }

 private:
  uint8_t bytes_[kCapacity] = {};
  int32_t length_ = 0;
};

}  // namespace kovra
