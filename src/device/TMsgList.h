// The message table: the resource "MSGS" in the printer's code page, one text per line,
// prepared once into code page 1251.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kovra {

class TMsgList {
 public:
  // Fills the list the way a string list reads text: lines end at CR, LF or CR LF.
  void LoadFromText(std::string_view text);
  // Drops each line's prefix up to its first "." and converts it to code page 1251.
  void Prepare();
  // The text of line n (1-based), or ".MSG Line n is absent." when it is empty or missing.
  std::string Lookup(int n) const;

  size_t Count() const { return lines_.size(); }
  const std::string& Line(size_t i) const { return lines_[i]; }

 private:
  std::vector<std::string> lines_;
};

}  // namespace kovra
