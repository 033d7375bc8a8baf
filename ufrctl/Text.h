// Text and number helpers of ufrctl: the driver's code page 1251 for the console, checks of
// what the user typed, and money as the printer counts it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ufrctl {

// The driver's messages and the printer's serial number come in code page 1251.
std::string Cp1251ToUtf8(std::string_view text);

bool IsValidUtf8(std::string_view text);

// Characters as the printer counts them: one printer byte per UTF-16 unit.
size_t PrinterLength(std::string_view utf8);

// Null when the text is fit for a printed line; otherwise why not.
std::optional<std::string> CheckPrintableText(std::string_view utf8);

// A whole decimal number within [lo, hi], with an optional sign; nothing else around it.
std::optional<int64_t> ParseInteger(std::string_view text, int64_t lo, int64_t hi);

// A calendar date written YYYY-MM-DD, with the year from 2000 to 2099 (the printer keeps the
// year within the century).
bool IsValidDate(std::string_view text);

// The known name nearest to a mistyped one, or empty when none is near.
std::string Nearest(const std::string& name, const std::vector<std::string>& known);

// Hundredths as "-12.50".
std::string FormatMoney(int64_t hundredths);

}  // namespace ufrctl
