/*
 * Reads signed whole numbers in two steps, text to sign and magnitude, then magnitude to a value
 * within the caller's bounds, and writes hundredths as money.
 */
#include "common/Numbers.h"

namespace common {

namespace {

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 62;

}  // namespace

std::optional<TDecimal> ParseDecimal(std::string_view text) {
  TDecimal d;
  size_t i = 0;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    d.negative = text[0] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // Still runs once `overflow` is set, so a stray character makes even a long text no number.
    if (c < '0' || c > '9') return std::nullopt;
    if (d.overflow) continue;
    d.magnitude = d.magnitude * 10 + static_cast<uint64_t>(c - '0');
    d.overflow = d.magnitude > kMaxMagnitude;
  }
  return d;
}

std::optional<int64_t> ParseInteger(std::string_view text, int64_t lo, int64_t hi) {
  const auto d = ParseDecimal(text);
  // Past this check the magnitude is at most 2^62, so the cast and the negation fit int64_t.
  if (!d || d->overflow) return std::nullopt;
  const auto magnitude = static_cast<int64_t>(d->magnitude);
  const int64_t value = d->negative ? -magnitude : magnitude;
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

std::string FormatMoney(int64_t hundredths) {
  const bool negative = hundredths < 0;
  // Negated as unsigned because INT64_MIN has no positive int64_t counterpart.
  const uint64_t m =
      negative ? 0 - static_cast<uint64_t>(hundredths) : static_cast<uint64_t>(hundredths);
  const uint64_t cents = m % 100;
  return (negative ? "-" : "") + std::to_string(m / 100) + (cents < 10 ? ".0" : ".") +
         std::to_string(cents);
}

}  // namespace common
