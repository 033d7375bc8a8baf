/*
 * Converts between calendar dates, a millisecond count, packed BCD and text. The two day-count
 * functions carry the arithmetic, and the millisecond functions add the time of day on top of
 * them. Conversions and formatting take their fields as given; only ParseDateTime runs IsValid, so
 * a caller who fills a TDateTime by hand has to check it.
 */
#include "DateTime.h"

#include <cstdio>

#include "common/Dates.h"

namespace vp {

// Howard Hinnant's days_from_civil / civil_from_days: exact for every Gregorian date.
int64_t DaysFromCivil(int year, int month, int day) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month formula regular.
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted first to round down.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Days in whole 400-year eras, plus the day in this one, less the offset of 1970-01-01. That
  // date gives y 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take the leap days out of doe, so that dividing by 365 gives the right year
  // even on the last day of a leap year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March start: January and February belong to the next calendar year.
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

int64_t ToMilliseconds(const TDateTime& dt) {
  const int64_t days = DaysFromCivil(dt.year, dt.month, dt.day);
  return ((days * 24 + dt.hour) * 60 + dt.minute) * 60000 + static_cast<int64_t>(dt.second) * 1000;
}

TDateTime FromMilliseconds(int64_t ms) {
  // Rounds down before 1970 as well and drops the milliseconds: -1 becomes second -1, then day -1
  // with rest 86399, which is 1969-12-31 23:59:59.
  int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t rest = seconds - days * 86400;
  TDateTime dt;
  CivilFromDays(days, dt.year, dt.month, dt.day);
  dt.hour = static_cast<int>(rest / 3600);
  dt.minute = static_cast<int>(rest / 60 % 60);
  dt.second = static_cast<int>(rest % 60);
  return dt;
}

int DaysInMonth(int year, int month) {
  return common::DaysInMonth(year, month);
}

bool IsValid(const TDateTime& dt) {
  // The month is tested before DaysInMonth is called with it.
  return dt.year >= 1 && dt.year <= 9999 && dt.month >= 1 && dt.month <= 12 && dt.day >= 1 &&
         dt.day <= DaysInMonth(dt.year, dt.month) && dt.hour >= 0 && dt.hour < 24 &&
         dt.minute >= 0 && dt.minute < 60 && dt.second >= 0 && dt.second < 60;
}

uint8_t ToBcd(int value) {
  // A negative value becomes 0, and above 99 only the last two digits stay.
  const unsigned v = static_cast<unsigned>(value < 0 ? 0 : value) % 100;
  return static_cast<uint8_t>((v / 10) << 4 | (v % 10));
}

bool FromBcd(uint8_t bcd, int& value) {
  if ((bcd >> 4) > 9 || (bcd & 0x0F) > 9) return false;
  value = (bcd >> 4) * 10 + (bcd & 0x0F);
  return true;
}

namespace {

bool ReadNumber(std::string_view text, size_t& pos, size_t digits, int& value) {
  // Takes exactly this many digits. On failure pos stays put, but value may hold part of the
  // number.
  if (pos + digits > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += digits;
  return true;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<TDateTime> ParseDateTime(std::string_view text) {
  // Fields missing from the text keep their defaults, so a date alone means midnight.
  TDateTime dt;
  size_t pos = 0;
  if (!ReadNumber(text, pos, 4, dt.year) || !Expect(text, pos, '-') ||
      !ReadNumber(text, pos, 2, dt.month) || !Expect(text, pos, '-') ||
      !ReadNumber(text, pos, 2, dt.day))
    return std::nullopt;
  if (pos < text.size()) {
    // Once a separator is there, hours and minutes must follow; only the seconds may be left out.
    if (text[pos] != ' ' && text[pos] != 'T') return std::nullopt;
    ++pos;
    if (!ReadNumber(text, pos, 2, dt.hour) || !Expect(text, pos, ':') ||
        !ReadNumber(text, pos, 2, dt.minute))
      return std::nullopt;
    if (pos < text.size() && (!Expect(text, pos, ':') || !ReadNumber(text, pos, 2, dt.second)))
      return std::nullopt;
    if (pos != text.size()) return std::nullopt;
  }
  // The digits of 2024-02-30 read well enough; the date is refused here.
  if (!IsValid(dt)) return std::nullopt;
  return dt;
}

std::string FormatDate(const TDateTime& dt) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", dt.day, dt.month, dt.year);
  return buf;
}

std::string FormatDateTime(const TDateTime& dt) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", dt.day, dt.month, dt.year,
                dt.hour, dt.minute, dt.second);
  return buf;
}

std::string FormatIso(const TDateTime& dt) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dt.year, dt.month, dt.day,
                dt.hour, dt.minute, dt.second);
  return buf;
}

}  // namespace vp
