#include "device/TMsgList.h"

#include "text/Common.h"

namespace kovra {

void TMsgList::LoadFromText(std::string_view text) {
  lines_.clear();
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines_.emplace_back(text.substr(start, i - start));
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  // Text after the last line end is a line only when there is some.
  if (start < text.size()) lines_.emplace_back(text.substr(start));
}

void TMsgList::Prepare() {
  for (std::string& line : lines_) {
    const size_t dot = line.find('.');
    if (dot != std::string::npos) line.erase(0, dot + 1);
    line = PrinterTextToCp1251(line);
  }
}

std::string TMsgList::Lookup(int n) const {
  if (n >= 1 && static_cast<size_t>(n) <= lines_.size() && !lines_[n - 1].empty()) {
    return lines_[n - 1];
  }
  return ".MSG Line " + std::to_string(n) + " is absent.";
}

}  // namespace kovra
