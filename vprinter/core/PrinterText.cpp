/*
 * Converts text between the printer's single-byte code page and UTF-8, going through Unicode code
 * points in both directions. The two mapping functions must be kept in step, since each spells out
 * the same ranges on its own. What cannot be mapped becomes one substitute character, so
 * conversion never fails.
 */
#include "PrinterText.h"

#include "common/Utf8.h"

namespace vp {

namespace {

uint32_t PrinterByteToCodePoint(uint8_t b) {
  if (b >= 0x20 && b < 0x7F) return b;
  if (b >= 0x80 && b <= 0x9F) return 0x0410 + (b - 0x80);
  // Lower-case letters are contiguous in Unicode but split in the code page: 0x043F is AF and the
  // next one, 0x0440, is E0.
  if (b >= 0xA0 && b <= 0xAF) return 0x0430 + (b - 0xA0);
  if (b >= 0xE0 && b <= 0xEF) return 0x0440 + (b - 0xE0);
  switch (b) {
    case 0xF0: return 0x0401;
    case 0xF1: return 0x0451;
    case 0xF2: return 0x0404;
    case 0xF3: return 0x0454;
    case 0xF4: return 0x0407;
    case 0xF5: return 0x0457;
    case 0xF6: return 0x0490;
    case 0xF7: return 0x0491;
    default: return '?';
  }
}

uint8_t CodePointToPrinterByte(uint32_t u) {
  if (u >= 0x20 && u <= 0x7F) return static_cast<uint8_t>(u);
  if (u >= 0x0410 && u <= 0x042F) return static_cast<uint8_t>(u - 0x0410 + 0x80);
  if (u >= 0x0430 && u <= 0x043F) return static_cast<uint8_t>(u - 0x0430 + 0xA0);
  if (u >= 0x0440 && u <= 0x044F) return static_cast<uint8_t>(u - 0x0440 + 0xE0);
  switch (u) {
    case 0x0401: return 0xF0;
    case 0x0451: return 0xF1;
    case 0x0404: return 0xF2;
    case 0x0454: return 0xF3;
    case 0x0407: return 0xF4;
    case 0x0457: return 0xF5;
    case 0x0490: return 0xF6;
    case 0x0491: return 0xF7;
    default: return 0x20;
  }
}

}  // namespace

std::string PrinterTextToUtf8(std::string_view printerText) {
  std::string out;
  // The code points produced here are all below 0x0800, so two UTF-8 bytes each are enough.
  out.reserve(printerText.size() * 2);
  for (char c : printerText)
    common::AppendUtf8(out, PrinterByteToCodePoint(static_cast<uint8_t>(c)));
  return out;
}

std::string Utf8ToPrinterText(std::string_view utf8) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    const uint8_t b = static_cast<uint8_t>(utf8[i]);
    // Stays in place for a stray continuation byte or a cut-off sequence, and is then written as a
    // blank.
    uint32_t u = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      u = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
    }
    if (len > 1) {
      if (i + len <= utf8.size()) {
        // Keeps the payload bits of the lead byte. For D2 90 the mask is 1F, giving 12 hex, then
        // 12 << 6 | 10 = 0490, which becomes byte F6.
        u = b & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
          const uint8_t c = static_cast<uint8_t>(utf8[i + k]);
          if ((c & 0xC0) != 0x80) {
            u = 0xFFFD;
            // Skips only the bytes accepted so far, so the byte that broke the sequence is decoded
            // again as a new start.
            len = k;
            break;
          }
          u = u << 6 | (c & 0x3F);
        }
      } else {
        len = utf8.size() - i;
      }
    }
    out += static_cast<char>(CodePointToPrinterByte(u));
    i += len;
  }
  return out;
}

size_t Utf8Length(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8)
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace vp
