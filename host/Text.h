// Text and number helpers of the hosts: the driver's code page 1251 for the console, checks of
// what a user or a client gave, and the nearest known name for a mistyped one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Cp1251.h"
#include "common/Numbers.h"
#include "common/Utf8.h"

namespace host {

using common::Cp1251ToUtf8;
using common::FormatMoney;
using common::IsValidUtf8;
using common::ParseInteger;

// Characters as the printer counts them: one printer byte per UTF-16 unit.
inline size_t PrinterLength(std::string_view utf8) {
  return common::Utf16Length(utf8);
}

// Null when the text is fit for a printed line; otherwise why not.
std::optional<std::string> CheckPrintableText(std::string_view utf8);

// A calendar date written YYYY-MM-DD, with the year from 2000 to 2099 (the printer keeps the
// year within the century).
bool IsValidDate(std::string_view text);

// The known name nearest to a mistyped one, or empty when none is near.
std::string Nearest(const std::string& name, const std::vector<std::string>& known);

}  // namespace host
