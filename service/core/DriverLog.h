// The driver's text log of one device, read by kovrad: where it stands before a job and what
// the job wrote into it, across one rotation. The driver names it after its own file (the
// library's path without its extension, the device number in parentheses, ".LOG") and, past
// 1 MiB, moves it to the older name (".OLD.LOG").
#pragma once

#include <cstdint>
#include <string>

namespace kovrad {

struct TLogMark {
  bool known = false;  // false: no log to read (none configured)
  uint64_t size = 0;   // the text log's size when marked
  // The older generation then: a rotation replaces it with the log that was marked.
  uint64_t oldSize = 0;
  int64_t oldWritten = 0;
};

class TDriverLog {
 public:
  TDriverLog() = default;
  explicit TDriverLog(std::string textPath) : path_(std::move(textPath)) {}
  // The text log of device `number` of the library at `libraryPath`.
  static std::string PathFor(const std::string& libraryPath, int32_t number);
  // What a log of this many bytes is kept as at most in a journal row: its head and tail.
  static constexpr size_t kKeptMax = 256 * 1024;

  TLogMark Mark() const;
  // What was written since the mark, without the byte-order mark of a new file. A log rotated
  // meanwhile gives the older file's tail from the mark, then the new file.
  std::string Since(const TLogMark& mark) const;

 private:
  std::string path_;
};

// The text cut to kKeptMax bytes at most: its beginning and its end, with a line between
// them saying how much was left out.
std::string KeptEvidence(const std::string& text);

}  // namespace kovrad
