/*
 * Converts between Unix milliseconds and ISO 8601 text. ParseIsoTime moves the position at through
 * the date and the optional time, seconds and milliseconds; what remains then decides whether the
 * fields are local time, UTC or time with an offset.
 */
#include "Time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "Platform.h"

namespace kovrad {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string IsoLocal(int64_t unixMs) {
  const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
  long offset = 0;
  const std::tm t = LocalTime(seconds, offset);
  const char sign = offset < 0 ? '-' : '+';
  // The sign is split off so that hours and minutes print without one: -12600 seconds become
  // "-03:30".
  const long magnitude = offset < 0 ? -offset : offset;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<int>(unixMs % 1000), sign, magnitude / 3600, magnitude / 60 % 60);
  return text;
}

namespace {

// The digits at [at, at + n) as a number, or -1.
int Digits(std::string_view text, size_t at, size_t n) {
  // Text that is too short gives -1 too, so callers may ask for digits before they know the
  // length.
  if (at + n > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool ValidDay(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // 2000 and 2024 are leap years, 2100 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

std::optional<int64_t> ParseIsoTime(std::string_view text) {
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' || year < 1970 ||
      !ValidDay(year, month, day))
    return std::nullopt;
  int hour = 0, minute = 0, second = 0, ms = 0;
  size_t at = 10;
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    hour = Digits(text, at + 1, 2);
    minute = Digits(text, at + 4, 2);
    // Minutes are required after an hour. The length is tested before text[at + 3] is read, so the
    // order of these conditions matters.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || text.size() < at + 6 ||
        text[at + 3] != ':')
      return std::nullopt;
    at += 6;
    if (at < text.size() && text[at] == ':') {
      second = Digits(text, at + 1, 2);
      if (second < 0 || second > 59) return std::nullopt;
      at += 3;
      if (at < text.size() && text[at] == '.') {
        // Exactly three digits: ".1" fails here, and in ".1134" the 4 is left over and refused as
        // an offset.
        ms = Digits(text, at + 1, 3);
        if (ms < 0) return std::nullopt;
        at += 4;
      }
    }
  }
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  if (at == text.size()) {
    // Lets mktime find out whether summer time applies on that day.
    t.tm_isdst = -1;
    const std::time_t local = std::mktime(&t);
    if (local == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<int64_t>(local) * 1000 + ms;
  }
  long offset = 0;
  if (text.substr(at) != "Z") {
    const int oh = Digits(text, at + 1, 2), om = Digits(text, at + 4, 2);
    // The offset must end the text, so anything after "+02:00" is refused.
    if ((text[at] != '+' && text[at] != '-') || text.size() != at + 6 || text[at + 3] != ':' ||
        oh < 0 || oh > 23 || om < 0 || om > 59)
      return std::nullopt;
    offset = (text[at] == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
  }
  const std::time_t utc = UtcToTime(t);
  // An offset east of UTC is subtracted: 10:15 at +02:00 is 08:15 UTC.
  return (static_cast<int64_t>(utc) - offset) * 1000 + ms;
}

}  // namespace kovrad
