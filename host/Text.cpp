/*
 * Checks text and dates that a host was given, and finds the known name closest to a mistyped one.
 * Nearest scores each candidate with Distance and keeps the best that is close enough.
 */
#include "host/Text.h"

#include <algorithm>

#include "common/Dates.h"

namespace host {

namespace {

size_t Distance(const std::string& a, const std::string& b) {
  // Edit distance with adjacent swaps: "reciept" is one step from "receipt".
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // The last two characters are each other's swap: "--prot" against "--port" costs 1 here
      // instead of 2 replacements.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> CheckPrintableText(std::string_view utf8) {
  if (!IsValidUtf8(utf8)) return "is not UTF-8 text";
  // Bytes of a multi-byte UTF-8 character are 0x80 or more, so testing single bytes cannot mistake
  // part of a letter for a control character.
  for (unsigned char c : utf8) {
    if (c < 0x20) return "holds a control character (tab, line break...): give one line per --line";
  }
  return std::nullopt;
}

bool IsValidDate(std::string_view text) {
  const auto date = common::ParseIsoDate(text);
  return date && date->year >= 2000 && date->year <= 2099;
}

// The limit is a third of the known name's length, held between 1 and 2: "--port" (6) allows 2
// mistakes, "-h" (2) allows 1. On a tie the earlier name wins, as only a smaller distance replaces
// it.
std::string Nearest(const std::string& name, const std::vector<std::string>& known) {
  std::string best;
  size_t bestDistance = SIZE_MAX;
  for (const std::string& k : known) {
    size_t d = Distance(name, k);
    if (name.size() >= 3 && k.rfind(name, 0) == 0) d = std::min<size_t>(d, 1);  // a short form
    // One mistake in a short word, two in a longer one.
    if (d <= std::clamp<size_t>(k.size() / 3, 1, 2) && d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace host
