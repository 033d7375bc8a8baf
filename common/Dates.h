// The Gregorian calendar's checks, for the dates people and documents write.
#pragma once

#include <optional>
#include <string_view>

namespace common {

struct TDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

bool IsLeapYear(int year);
// 28 to 31; 0 for a month outside 1..12.
int DaysInMonth(int year, int month);
bool IsValidDate(int year, int month, int day);

// A date written YYYY-MM-DD that exists in the calendar; nothing otherwise.
std::optional<TDate> ParseIsoDate(std::string_view text);

}  // namespace common
