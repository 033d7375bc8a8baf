// Reads a command's parameters; any read past the end or a text over its maximum spoils the
// whole command (Done() is false). Private to the fiscal machine's command files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "FiscalMachine.h"

namespace vp {

class TFiscalMachine::TParams {
 public:
  TParams(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Size() const { return size_; }
  uint8_t At(size_t i) const { return i < size_ ? data_[i] : 0; }
  uint8_t Byte() { return Take(1) ? data_[pos_ - 1] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Unsigned(2)); }
  uint32_t U24() { return Unsigned(3); }
  uint32_t U32() { return Unsigned(4); }
  std::string Text(size_t maxLength) {
    const size_t length = Byte();
    if (length > maxLength) bad_ = true;
    if (!Take(length)) return {};
    return std::string(reinterpret_cast<const char*>(data_ + pos_ - length), length);
  }
  bool Done() const { return !bad_ && pos_ == size_; }

 private:
  bool Take(size_t n) {
    if (bad_ || size_ - pos_ < n) {
      bad_ = true;
      return false;
    }
    pos_ += n;
    return true;
  }
  uint32_t Unsigned(size_t n) {
    if (!Take(n)) return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(data_[pos_ - n + i]) << (8 * i);
    return v;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool bad_ = false;
};

// Amounts in replies: the low 32 bits, little-endian.
inline void PutInt32(TBytes& data, int64_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

}  // namespace vp
