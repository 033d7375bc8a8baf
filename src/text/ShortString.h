// A length-prefixed string of 8-bit text: never more than 255 bytes, longer text is cut.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kovra {

class ShortString {
 public:
  static constexpr size_t kMax = 255;

  ShortString() = default;
  ShortString(std::string_view text) { Assign(text); }  // NOLINT: cutting is the point

  ShortString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }

  void Assign(std::string_view text) { text_.assign(text.substr(0, kMax)); }
  void Clear() { text_.clear(); }

  uint8_t Length() const { return static_cast<uint8_t>(text_.size()); }
  bool Empty() const { return text_.empty(); }
  const std::string& Str() const { return text_; }
  std::string_view View() const { return text_; }

  // Writes the length byte and the text (no more than `max` bytes of it) to `dest`.
  void WriteTo(uint8_t* dest, uint8_t max = kMax) const {
    size_t n = text_.size() < max ? text_.size() : max;
    dest[0] = static_cast<uint8_t>(n);
    if (n > 0) std::memcpy(dest + 1, text_.data(), n);
  }

  bool operator==(const ShortString& other) const = default;

 private:
  std::string text_;
};

}  // namespace kovra
