// UTF-8 as every part of the project reads and writes it: the driver, the hosts, vprinter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Appends one code point (up to U+10FFFF, four bytes) in UTF-8. Inline: the driver's log
// converts every character of its texts with it.
inline void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes the character at text[i] and moves i past it; false, leaving i, on a malformed,
// overlong or truncated sequence, a surrogate or a value above U+10FFFF.
bool NextCodePoint(std::string_view text, size_t& i, char32_t& c);

bool IsValidUtf8(std::string_view text);

// UTF-16 units of the text (a character above U+FFFF takes two); each malformed byte counts
// as one replacement character.
size_t Utf16Length(std::string_view utf8);

}  // namespace common
