// The printer's own calendar clock: a civil date and time kept as milliseconds, and the
// packed-BCD form the printer puts into its date and time replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vp {

struct TDateTime {
  int year = 2024;  // four digits
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;

  friend bool operator==(const TDateTime&, const TDateTime&) = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(int64_t days, int& year, int& month, int& day);

// Milliseconds since 1970-01-01 00:00:00 (no time zone: the printer's clock is just a clock).
int64_t ToMilliseconds(const TDateTime& dt);
TDateTime FromMilliseconds(int64_t ms);

bool IsValid(const TDateTime& dt);
int DaysInMonth(int year, int month);

// Packed BCD of 0..99: 23 becomes 23 hex. FromBcd fails on a nibble above 9.
uint8_t ToBcd(int value);
bool FromBcd(uint8_t bcd, int& value);

// "YYYY-MM-DD", "YYYY-MM-DD hh:mm", "YYYY-MM-DD hh:mm:ss" (a 'T' may stand for the blank).
std::optional<TDateTime> ParseDateTime(std::string_view text);
// "dd.mm.yyyy hh:mm:ss" as the tape prints it.
std::string FormatDateTime(const TDateTime& dt);
std::string FormatDate(const TDateTime& dt);  // dd.mm.yyyy
// "YYYY-MM-DD hh:mm:ss", the form ParseDateTime reads back.
std::string FormatIso(const TDateTime& dt);

}  // namespace vp
