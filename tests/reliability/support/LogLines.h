// Reading a text log the way the tests compare it.
#pragma once

#include <string>
#include <vector>

namespace kovra::reliability {

// The lines of a text log without the byte-order mark; a stamped line shows "@" in place of
// its time stamp.
std::vector<std::string> LogLines(const std::string& log);
size_t Count(const std::vector<std::string>& lines, const std::string& line);
// The position of the first line equal to `line` at or after `from`, or npos.
size_t Find(const std::vector<std::string>& lines, const std::string& line, size_t from = 0);

}  // namespace kovra::reliability
