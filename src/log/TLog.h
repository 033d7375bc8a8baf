// The diagnostic log of one device instance: lines collect in a buffer and reach the text log
// as the operation goes, at most one append per link exchange; the file is synced and closed
// once, at the operation's end, and rotates past 1 MiB. The host's documents go to the XML
// log. The only code that touches the buffer and the two files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/files.h"

namespace kovra {

// Which way the bytes of a dump went.
enum class TDirection { Sent, Received };

// "…\KOVRAT5(n).LOG" beside the library "…\KOVRAT5.DLL".
std::string LogPathFor(const std::string& libraryPath, int32_t number);

class TLog {
 public:
  // textPath: "…\KOVRAT5(n).LOG"; the XML log and the old generations are named after it.
  TLog(TClock& clock, std::string textPath);
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  // Lines of a level above this one are not written; below 0 nothing is.
  void SetLevel(int32_t level) { level_ = level; }
  int32_t Level() const { return level_; }

  void AppendText(std::string_view text);
  // A level-0 line reaches the file at once.
  void LogLine(int level, std::string_view text);
  // The same after the time stamp and a blank.
  void LogStamped(int level, std::string_view text);
  // "<" (sent) or ">" (received) and the bytes in hex, 25 to a line; from level 2. A byte
  // whose flag in `masked` (null: none) is set shows as "**".
  void LogHex(TDirection direction, const uint8_t* data, int32_t count,
              const bool* masked = nullptr);
  // Appends the text so far to the file, opening it the first time in an operation; the link
  // calls it once per exchange, so that a host killed mid-receipt leaves its trace.
  void WriteLogSoFar();
  // The operation's end (and a level-0 line): the rest of the text, one sync to disk, close,
  // rotation.
  void FlushLog();
  // An entry of the XML log: a stamp line and the text; from level 3.
  void LogXml(const char* text);
  // "dd.mm.yy hh:nn:ss.zzz"
  std::string Timestamp();

  const std::string& TextPath() const { return textPath_; }
  const std::string& XmlPath() const { return xmlPath_; }
  // Text waiting in the buffer, and the buffer's size.
  int32_t Pending() const { return length_; }
  int32_t Capacity() const { return capacity_; }

 private:
  void AppendBytes(const void* data, int32_t count);
  void Rotate();

  TClock& clock_;
  std::string textPath_;
  std::string xmlPath_;
  int32_t level_ = 0;
  std::unique_ptr<char[]> buffer_;
  int32_t capacity_ = 0;
  int32_t length_ = 0;
  // The text log while an operation has it open, and its size so far.
  std::unique_ptr<TAppendFile> file_;
  int64_t fileSize_ = 0;
  bool openFailed_ = false;
};

}  // namespace kovra
