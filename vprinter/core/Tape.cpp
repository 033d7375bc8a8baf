/*
 * Keeps the printed lines and lays out their text. Print stores a line, drops the oldest one when
 * a limit is exceeded, and then hands the new line to the sink. The layout functions pad by
 * counted UTF-8 characters, not bytes, and cut nothing, so long text comes out wider than
 * kTapeWidth.
 */
#include "Tape.h"

#include <cstdio>

#include "PrinterText.h"

namespace vp {

void TTape::Print(const std::string& line) {
  ++printed_;
  lines_.push_back(line);
  if (maxLines_ && lines_.size() > maxLines_) lines_.pop_front();
  if (sink_) sink_(line);
}

std::string TTape::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += '\n';
  }
  return text;
}

std::string TapeRule(char c) {
  return std::string(kTapeWidth, c);
}

std::string TapeColumns(const std::string& left, const std::string& right) {
  const size_t used = Utf8Length(left) + Utf8Length(right);
  // Texts of 10 and 6 characters get 24 blanks; 30 and 12 already exceed 40 and get 1.
  const size_t pad = used < static_cast<size_t>(kTapeWidth) ? kTapeWidth - used : 1;
  return left + std::string(pad, ' ') + right;
}

std::string TapeCentered(const std::string& text) {
  const size_t length = Utf8Length(text);
  const size_t pad = length < static_cast<size_t>(kTapeWidth) ? (kTapeWidth - length) / 2 : 0;
  return std::string(pad, ' ') + text;
}

std::string FormatMoney(int64_t hundredths) {
  const bool negative = hundredths < 0;
  // Negated as unsigned, because the smallest int64_t has no positive counterpart; -5 becomes 5
  // and prints as -0.05.
  const uint64_t v =
      negative ? 0 - static_cast<uint64_t>(hundredths) : static_cast<uint64_t>(hundredths);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", negative ? "-" : "",
                static_cast<unsigned long long>(v / 100), static_cast<unsigned long long>(v % 100));
  return buf;
}

std::string FormatQuantity(int64_t value, int decimals) {
  if (decimals <= 0) return std::to_string(value);
  if (decimals > 9) decimals = 9;
  uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const bool negative = value < 0;
  const uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string fraction = std::to_string(v % scale);
  // The remainder is below scale, so the fraction never has more digits than decimals: 1005 with 3
  // decimals leaves 5, padded to 005.
  fraction.insert(0, static_cast<size_t>(decimals) - fraction.size(), '0');
  return (negative ? "-" : "") + std::to_string(v / scale) + "." + fraction;
}

}  // namespace vp
