// The paper tape: what the printer has printed, as UTF-8 lines of at most kTapeWidth
// characters (longer names run over, as they would wrap on paper), and the layout of a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vp {

constexpr int kTapeWidth = 40;

class TTape {
 public:
  // 0 keeps every line; otherwise the oldest go first.
  explicit TTape(size_t maxLines = 0) : maxLines_(maxLines) {}

  void Print(const std::string& line);
  std::vector<std::string> Lines() const { return {lines_.begin(), lines_.end()}; }
  std::string Text() const;  // lines joined with '\n', one after the last
  size_t Size() const { return lines_.size(); }
  void Clear() { lines_.clear(); }
  // Lines printed since the start, those dropped by maxLines included.
  uint32_t Printed() const { return printed_; }
  // Called with every line as it is printed (also lines dropped later by maxLines).
  void SetSink(std::function<void(const std::string& line)> sink) { sink_ = std::move(sink); }

 private:
  size_t maxLines_;
  std::deque<std::string> lines_;
  std::function<void(const std::string&)> sink_;
  uint32_t printed_ = 0;
};

// A line of the character c across the tape.
std::string TapeRule(char c);
// left and right at the tape's two edges, at least one blank between them.
std::string TapeColumns(const std::string& left, const std::string& right);
std::string TapeCentered(const std::string& text);

// Money in hundredths as "-1.50"; a quantity with its decimals as "1.500".
std::string FormatMoney(int64_t hundredths);
std::string FormatQuantity(int64_t value, int decimals);

}  // namespace vp
