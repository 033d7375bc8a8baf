/*
 * Converts code page 1251 text one byte at a time, reserving two output bytes per character.
 */
#include "common/Cp1251.h"

#include "common/Utf8.h"

namespace common {

std::string Cp1251ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) AppendUtf8(out, Cp1251ToUtf16(static_cast<uint8_t>(c)));
  return out;
}

}  // namespace common
