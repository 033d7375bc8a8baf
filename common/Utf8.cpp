/*
 * Decodes UTF-8 strictly, one character per call; validation stops at the first failure, while the
 * UTF-16 count steps over the bad byte and goes on.
 */
#include "common/Utf8.h"

namespace common {

// The caller must keep i below text.size(), as the lead byte is read unchecked. On failure c may
// hold a partial value.
bool NextCodePoint(std::string_view text, size_t& i, char32_t& c) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t more;
  char32_t min;
  if (lead < 0x80) {
    c = lead;
    ++i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    more = 1, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3, c = lead & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + more >= text.size()) return false;
  for (size_t k = 1; k <= more; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // The minimum for the length catches overlong forms: C0 AF decodes to 0x2F, below 0x80.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  i += more + 1;
  return true;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  char32_t c;
  while (i < text.size()) {
    if (!NextCodePoint(text, i, c)) return false;
  }
  return true;
}

size_t Utf16Length(std::string_view utf8) {
  size_t i = 0, units = 0;
  char32_t c;
  while (i < utf8.size()) {
    if (!NextCodePoint(utf8, i, c)) {
      ++i;
      // Replaces whatever the failed decode left in c, so the bad byte counts as one unit.
      c = 0xFFFD;
    }
    units += c > 0xFFFF ? 2 : 1;
  }
  return units;
}

}  // namespace common
