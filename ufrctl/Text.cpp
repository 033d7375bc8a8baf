/*
 * Converts, checks and measures text: code page 1251 to UTF-8, UTF-8 validity and length, numbers,
 * dates, money and the nearest known word. The functions share no changing state and report bad
 * input through their return values. NextCodePoint is the one UTF-8 decoder, used both by the
 * strict check and by the length count, which carries on past malformed bytes. Distance serves
 * Nearest alone.
 */
#include "Text.h"

#include <algorithm>
#include <cstdint>

namespace ufrctl {

namespace {

// Code page 1251, bytes 80 to BF; C0 to FF are А to я in order.
constexpr char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// Writes one to three bytes, so u must not exceed 0xFFFF; the characters of code page 1251 all
// fit. For example 0x416 gives D0 96, and 0x2116 gives E2 84 96.
void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// Decodes one UTF-8 character at text[i]; false on a malformed or overlong sequence.
bool NextCodePoint(std::string_view text, size_t& i, char32_t& u) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  size_t n;
  char32_t min;
  if (c < 0x80) {
    u = c;
    ++i;
    return true;
  } else if ((c & 0xE0) == 0xC0) {
    n = 1, u = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2, u = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3, u = c & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // The last byte needed is at i + n, so a character cut off by the end of the text is refused
  // before it is read.
  if (i + n >= text.size()) return false;
  for (size_t k = 1; k <= n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return false;
    u = (u << 6) | (b(i + k) & 0x3F);
  }
  // min is the smallest value that needs this many bytes: C0 AF decodes to 0x2F, below 0x80, and
  // is refused as overlong. Surrogates and values past 0x10FFFF are refused too.
  if (u < min || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
  i += n + 1;
  return true;
}

size_t Distance(const std::string& a, const std::string& b) {
  // Edit distance with adjacent swaps: "reciept" is one step from "receipt".
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  // d[i][j] is the cost of turning the first i bytes of a into the first j of b; against an empty
  // string that is one step per byte.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbours swapped cost one step: from "ab" to "ba" is d[0][0] + 1 = 1, where two
      // replacements would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Byte C6 gives 0x410 + 6 = 0x416. Every byte yields a character, so this cannot fail; 98,
    // which the table leaves undefined, becomes the replacement character.
    const char32_t u = c < 0x80 ? c : c < 0xC0 ? kCp1251High[c - 0x80] : 0x410 + (c - 0xC0);
    AppendUtf8(out, u);
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  char32_t u;
  while (i < text.size()) {
    if (!NextCodePoint(text, i, u)) return false;
  }
  return true;
}

// Counts UTF-16 units: a character above 0xFFFF counts as two.
size_t PrinterLength(std::string_view utf8) {
  size_t i = 0, units = 0;
  char32_t u;
  while (i < utf8.size()) {
    // A malformed byte counts as one replacement character. Stepping over it here is what keeps
    // the loop moving, as the decoder leaves i alone.
    if (!NextCodePoint(utf8, i, u)) {
      ++i;
      u = 0xFFFD;
    }
    units += u > 0xFFFF ? 2 : 1;
  }
  return units;
}

// Nothing means the text may be printed; otherwise the words are meant to follow the name of what
// was checked.
std::optional<std::string> CheckPrintableText(std::string_view utf8) {
  if (!IsValidUtf8(utf8)) return "is not UTF-8 text";
  // Looking at single bytes is enough: in valid UTF-8 the bytes of a longer character are all 0x80
  // or above.
  for (unsigned char c : utf8) {
    if (c < 0x20) return "holds a control character (tab, line break...): give one line per --line";
  }
  return std::nullopt;
}

// Takes an optional sign and then digits only; an empty text, a lone sign or a space gives
// nothing. Both limits are allowed values, and leading zeros do no harm: 007 is 7.
std::optional<int64_t> ParseInteger(std::string_view text, int64_t lo, int64_t hi) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    if (magnitude > (uint64_t{1} << 62)) return std::nullopt;
  }
  const int64_t value =
      negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

bool IsValidDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // Has to come before number(), which takes each character for a digit.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const auto number = [&](size_t from, size_t count) {
    int v = 0;
    for (size_t i = from; i < from + count; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // 2024-02-29 is accepted, as 28 + 1 days; 2023-02-29 is not.
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days;
}

std::string FormatMoney(int64_t hundredths) {
  const bool negative = hundredths < 0;
  // Negated as unsigned, because the lowest int64_t has no positive counterpart. The sign is put
  // back as text, so -5 gives -0.05 and does not lose its minus with the zero.
  const uint64_t m =
      negative ? 0 - static_cast<uint64_t>(hundredths) : static_cast<uint64_t>(hundredths);
  std::string cents = std::to_string(m % 100);
  if (cents.size() < 2) cents = "0" + cents;
  return (negative ? "-" : "") + std::to_string(m / 100) + "." + cents;
}

// Gives an empty string when no word is near enough; of equally near words the first in the list
// wins.
std::string Nearest(const std::string& name, const std::vector<std::string>& known) {
  std::string best;
  size_t bestDistance = SIZE_MAX;
  for (const std::string& k : known) {
    size_t d = Distance(name, k);
    // "rec" is four steps from "receipt" and would be too far; as the start of the word it counts
    // as one.
    if (name.size() >= 3 && k.rfind(name, 0) == 0) d = std::min<size_t>(d, 1);  // a short form
    // One mistake in a short word, two in a longer one.
    if (d <= std::clamp<size_t>(k.size() / 3, 1, 2) && d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace ufrctl
