// Code pages of the driver: the host's UTF-8, the printer's code page (866 with Ґ and ґ at
// F6 and F7), code page 1251 for the library's own texts, UTF-8 for the logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/ShortString.h"

namespace kovra {

// codePage 0 is the system's 8-bit code page; at most the first 1023 bytes are converted.
std::string CodePageToUtf8(std::string_view text, int codePage);

uint8_t PrinterCharToCp1251(uint8_t b);
std::string PrinterTextToCp1251(std::string_view text);

// UTF-8 to the printer's code page, one byte per UTF-16 unit; empty when the text needs more
// than 1023 units, the first 255 bytes when it needs 256 to 1023.
ShortString EncodeText(std::string_view utf8);
uint8_t EncodeChar(char16_t unit);

// Calls add(line) for each line of the text: lines end at CR, LF or CR LF, and a line end at
// the very end adds no empty line after it.
template <class Add>
void SplitLines(std::string_view text, Add&& add) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    add(std::string(text.substr(start, i - start)));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) add(std::string(text.substr(start)));
}

// Convenience for the logs: the library's own Cyrillic texts are held in code page 1251.
inline std::string Cp1251ToUtf8(std::string_view text) {
  return CodePageToUtf8(text, 1251);
}

}  // namespace kovra
