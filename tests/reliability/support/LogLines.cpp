/*
 * Cuts a raw log into lines and swaps each time stamp for "@", so that runs made at different
 * times compare equal. Counting and searching match whole lines, so a stamped line is looked up
 * with its "@".
 */
#include "support/LogLines.h"

namespace kovra::reliability {

std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  size_t start = log.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    // A last line without a line break still counts, while a final line break adds no empty line.
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    // "dd.mm.yy hh:nn:ss.zzz "
    if (line.size() >= 22 && line[2] == '.' && line[5] == '.' && line[8] == ' ' &&
        line[11] == ':' && line[17] == '.' && line[21] == ' ') {
      line = "@" + line.substr(22);
    }
    lines.push_back(std::move(line));
    start = end + 2;
  }
  return lines;
}

size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  size_t n = 0;
  for (const std::string& l : lines) n += l == line;
  return n;
}

size_t Find(const std::vector<std::string>& lines, const std::string& line, size_t from) {
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i] == line) return i;
  }
  return std::string::npos;
}

}  // namespace kovra::reliability
