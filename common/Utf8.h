// UTF-8 as every part of the project reads and writes it: the driver, the hosts, vprinter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Appends one code point (up to U+10FFFF, four bytes) in UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// Decodes the character at text[i] and moves i past it; false, leaving i, on a malformed,
// overlong or truncated sequence, a surrogate or a value above U+10FFFF.
bool NextCodePoint(std::string_view text, size_t& i, char32_t& c);

bool IsValidUtf8(std::string_view text);

// UTF-16 units of the text (a character above U+FFFF takes two); each malformed byte counts
// as one replacement character.
size_t Utf16Length(std::string_view utf8);

}  // namespace common
