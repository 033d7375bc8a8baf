#include "text/Common.h"

#include "common/Cp1251.h"
#include "common/Utf8.h"
#include "platform/module.h"

namespace kovra {

namespace {

constexpr int kMaxUnits = 1023;

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* units, int count) {
  std::string out;
  out.reserve(static_cast<size_t>(count) * 2);
  for (int i = 0; i < count; ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    common::AppendUtf8(out, c);
  }
  return out;
}

// Decodes UTF-8 into at most `capacity` UTF-16 units, invalid sequences as U+FFFD (each
// maximal invalid subpart once). Returns -1 when the text needs more units than that.
int DecodeUtf8(std::string_view text, char16_t* out, int capacity) {
  int n = 0;
  auto put = [&](char32_t c) {
    if (c >= 0x10000) {
      if (n + 2 > capacity) return false;
      c -= 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (c >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      if (n + 1 > capacity) return false;
      out[n++] = static_cast<char16_t>(c);
    }
    return true;
  };
  size_t i = 0;
  const size_t size = text.size();
  while (i < size) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    char32_t c = 0xFFFD;
    size_t length = 1;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b <= 0xF4) {
      const int need = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
      char32_t value = b & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
      // The range the second byte may take, so overlong forms and surrogates are invalid.
      uint8_t low = 0x80, high = 0xBF;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
      size_t k = 1;
      for (; k <= static_cast<size_t>(need) && i + k < size; ++k) {
        const uint8_t cont = static_cast<uint8_t>(text[i + k]);
        const uint8_t lo = k == 1 ? low : 0x80;
        const uint8_t hi = k == 1 ? high : 0xBF;
        if (cont < lo || cont > hi) break;
        value = (value << 6) | (cont & 0x3F);
      }
      if (k == static_cast<size_t>(need) + 1) {
        c = value;
        length = k;
      } else {
        length = k;  // the invalid subpart, replaced once
      }
    }
    if (!put(c)) return -1;
    i += length;
  }
  return n;
}

}  // namespace

std::string CodePageToUtf8(std::string_view text, int codePage) {
  const int n =
      text.size() > static_cast<size_t>(kMaxUnits) ? kMaxUnits : static_cast<int>(text.size());
  if (n == 0) return {};
  if (codePage == 0) codePage = SystemCodePage();
  char16_t units[kMaxUnits];
  int count = 0;
  if (codePage == 1251) {
    for (int i = 0; i < n; ++i)
      units[count++] = common::Cp1251ToUtf16(static_cast<uint8_t>(text[i]));
  } else {
    count = SystemCodePageToUtf16(codePage, text.data(), n, units, kMaxUnits);
  }
  return Utf16ToUtf8(units, count);
}

uint8_t PrinterCharToCp1251(uint8_t b) {
  if (b < 0x80) return b;
  if (b < 0xB0) return static_cast<uint8_t>(b + 0x40);
  if (b < 0xE0) return 0x3F;
  if (b < 0xF0) return static_cast<uint8_t>(b + 0x10);
  switch (b) {
    case 0xF0: return 0xA8;
    case 0xF1: return 0xB8;
    case 0xF2: return 0xAA;
    case 0xF3: return 0xBA;
    case 0xF4: return 0xAF;
    case 0xF5: return 0xBF;
    case 0xF6: return 0xA5;
    case 0xF7: return 0xB4;
    default: return 0x3F;
  }
}

std::string PrinterTextToCp1251(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(PrinterCharToCp1251(static_cast<uint8_t>(c)));
  return out;
}

uint8_t EncodeChar(char16_t u) {
  if (u >= 0x20 && u <= 0x7F) return static_cast<uint8_t>(u);
  if (u >= 0x410 && u <= 0x42F) return static_cast<uint8_t>(u - 0x410 + 0x80);
  if (u >= 0x430 && u <= 0x43F) return static_cast<uint8_t>(u - 0x430 + 0xA0);
  if (u >= 0x440 && u <= 0x44F) return static_cast<uint8_t>(u - 0x440 + 0xE0);
  switch (u) {
    case 0x401: return 0xF0;
    case 0x451: return 0xF1;
    case 0x404: return 0xF2;
    case 0x454: return 0xF3;
    case 0x407: return 0xF4;
    case 0x457: return 0xF5;
    case 0x490: return 0xF6;
    case 0x491: return 0xF7;
    // No Cyrillic І/і in the printer's code page: the Latin letters look the same on paper,
    // as in the message table. Quotes, dashes and № as people type them in names get their
    // ASCII look-alikes instead of a blank.
    case 0x456: return 'i';
    case 0x406: return 'I';
    case 0x2019:
    case 0x2018:
    case 0x2BC: return '\'';
    case 0xAB:
    case 0xBB:
    case 0x201C:
    case 0x201D:
    case 0x201E: return '"';
    case 0x2013:
    case 0x2014:
    case 0x2212: return '-';
    case 0x2116: return 'N';
    default: return 0x20;
  }
}

ShortString EncodeText(std::string_view utf8) {
  char16_t units[kMaxUnits];
  const int n = utf8.empty() ? 0 : DecodeUtf8(utf8, units, kMaxUnits);
  if (n <= 0) return {};
  // Printer fields take at most 50 bytes, so keeping the first 255 loses nothing printed.
  const int kept =
      n > static_cast<int>(ShortString::kMax) ? static_cast<int>(ShortString::kMax) : n;
  std::string bytes(static_cast<size_t>(kept), ' ');
  for (int i = 0; i < kept; ++i) bytes[i] = static_cast<char>(EncodeChar(units[i]));
  return ShortString(bytes);
}

}  // namespace kovra
