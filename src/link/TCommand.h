// A command as the printer takes it: the sequence letter, the command code and the parameters,
// followed by the checksum, which is kept up to date as parameters are written. Fields that
// are secrets (passwords) are marked, so that dumps of the frame can mask them.
#pragma once

#include <cstdint>

#include "text/ShortString.h"

namespace kovra {

class TCommand {
 public:
  // Bodies are at most 69 bytes; the buffer only keeps a wrong writer inside it.
  static constexpr int32_t kCapacity = 256;

  TCommand(uint8_t letter, uint8_t code);

  uint8_t Letter() const { return bytes_[0]; }
  uint8_t Code() const { return bytes_[1]; }
  // The body as sent: letter, code, parameters and the checksum.
  const uint8_t* Bytes() const { return bytes_; }
  int32_t Size() const { return length_ + 1; }

  TCommand& PutByte(uint8_t value);
  TCommand& PutBcd(uint8_t value);
  TCommand& PutInt16(uint16_t value);
  TCommand& PutInt24(int32_t value);
  TCommand& PutInt32(int32_t value);
  // A length byte and at most maxLength bytes of the text.
  TCommand& PutText(const ShortString& text, uint8_t maxLength);
  // The low 16 bits of a password, marked as a secret.
  TCommand& PutPassword(int32_t password);

  // The body bytes [SecretBegin, SecretEnd) hold a secret; both -1 when there is none.
  int32_t SecretBegin() const { return secretBegin_; }
  int32_t SecretEnd() const { return secretEnd_; }

 private:
  // Only the bytes up to the checksum are ever read: the rest needs no clearing.
  uint8_t bytes_[kCapacity];
  int32_t length_ = 2;  // without the checksum
  uint8_t sum_ = 0;
  int32_t secretBegin_ = -1;
  int32_t secretEnd_ = -1;
};

// The next sequence letter of a link: A to Z and round again.
class TSequence {
 public:
  uint8_t Next() {
    letter_ = static_cast<uint8_t>(letter_ + 1);
    if (letter_ < 'A' || letter_ > 'Z') letter_ = 'A';
    return letter_;
  }

 private:
  uint8_t letter_ = 0;
};

}  // namespace kovra
