#include "text/Common.h"

#include "platform/module.h"

namespace kovra {

namespace {

constexpr int kMaxUnits = 1023;

// Code page 1251, bytes 80..FF, as UTF-16 (0 marks the one unassigned position, 98).
constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457,
    // C0..FF: А..я
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F};

void AppendUtf8(std::string& out, char32_t c) {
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
    AppendUtf8(out, c);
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
    for (int i = 0; i < n; ++i) {
      const uint8_t b = static_cast<uint8_t>(text[i]);
      char16_t u = b < 0x80 ? b : kCp1251High[b - 0x80];
      units[count++] = u == 0 ? char16_t{0xFFFD} : u;
    }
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
