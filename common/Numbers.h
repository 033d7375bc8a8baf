// Whole numbers read from text and money written as text, the same wherever they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// An optional sign and at least one decimal digit, nothing else. The magnitude stops growing
// once it passes 2^62 and `overflow` says so: a long number is still a number (a too large
// one), not something else.
struct TDecimal {
  bool negative = false;
  uint64_t magnitude = 0;
  bool overflow = false;
};
std::optional<TDecimal> ParseDecimal(std::string_view text);

// A whole decimal number within [lo, hi]; nothing when the text is not one or it is outside.
std::optional<int64_t> ParseInteger(std::string_view text, int64_t lo, int64_t hi);

// Hundredths (kopiykas) as "12.34", "-0.05".
std::string FormatMoney(int64_t hundredths);

}  // namespace common
