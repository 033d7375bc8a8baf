/*
 * Turns the message text into a table looked up by line number; Prepare is to run once after each
 * load, since a second pass would cut a text at its next dot.
 */
#include "device/TMsgList.h"

#include "text/Common.h"

namespace kovra {

void TMsgList::LoadFromText(std::string_view text) {
  lines_.clear();
  SplitLines(text, [this](std::string line) { lines_.push_back(std::move(line)); });
}

void TMsgList::Prepare() {
  for (std::string& line : lines_) {
    const size_t dot = line.find('.');
    if (dot != std::string::npos) line.erase(0, dot + 1);
    line = PrinterTextToCp1251(line);
  }
}

std::string TMsgList::Lookup(int n) const {
  // Line numbers start at 1, so n = 1 reads lines_[0].
  if (n >= 1 && static_cast<size_t>(n) <= lines_.size() && !lines_[n - 1].empty()) {
    return lines_[n - 1];
  }
  return ".MSG Line " + std::to_string(n) + " is absent.";
}

}  // namespace kovra
