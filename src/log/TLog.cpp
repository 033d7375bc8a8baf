/*
 * Gathers log lines in one growing buffer and carries them to the text log, while XML entries
 * bypass the buffer and are written straight to a file of their own. LogLine, LogStamped and
 * LogHex drop what the level excludes and append the rest. WriteLogSoFar opens the file if needed
 * and empties the buffer into it, leaving it open; FlushLog does the same, then syncs, closes and,
 * if the file has grown too large, rotates both logs.
 */
#include "log/TLog.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kovra {

namespace {
constexpr int32_t kLogStep = 4096;
constexpr int64_t kRotateSize = 1048576;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The path without the extension of its file name.
std::string WithoutExtension(const std::string& path) {
  // A dot counts only after the last slash, so "/opt/v1.2/lib" keeps its full name.
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    return path.substr(0, dot);
  }
  return path;
}

// "C:\POS\KOVRAT5(1).LOG" -> "C:\POS\KOVRAT5(1).OLD.LOG"
std::string OldName(const std::string& path) {
  return WithoutExtension(path) + ".OLD.LOG";
}

// Replaces the old generation of `path` with it.
void MoveToOld(const std::string& path) {
  const std::string old = OldName(path);
  DeleteFileAt(old);
  RenameFile(path, old);
}
}  // namespace

std::string LogPathFor(const std::string& libraryPath, int32_t number) {
  return WithoutExtension(libraryPath) + "(" + std::to_string(number) + ")" + ".LOG";
}

// xmlPath_ is built from the member textPath_, since the parameter has been moved from; this
// relies on textPath_ being declared first.
TLog::TLog(TClock& clock, std::string textPath)
    : clock_(clock),
      textPath_(std::move(textPath)),
      xmlPath_(WithoutExtension(textPath_) + "XML.LOG") {}

std::string TLog::Timestamp() {
  const TLocalTime t = clock_.Now();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%02d %02d:%02d:%02d.%03d", t.day % 100, t.month % 100,
                t.year % 100, t.hour % 100, t.minute % 100, t.second % 100, t.millisecond % 1000);
  return buf;
}

void TLog::AppendBytes(const void* data, int32_t count) {
  if (count <= 0) return;
  // The extra byte holds the closing zero, which length_ does not count. With an empty buffer,
  // 5000 bytes need 5001, so the capacity goes from 4096 to 8192.
  const int64_t need = static_cast<int64_t>(length_) + count + 1;
  if (need > INT32_MAX) return;  // past 2 GiB in one operation: the line is dropped
  if (need > capacity_) {
    // Doubling: a long printout at level 2 must not copy the whole buffer every few lines.
    int64_t capacity = capacity_ > 0 ? capacity_ : kLogStep;
    while (capacity < need) capacity *= 2;
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    auto grown = std::make_unique<char[]>(static_cast<size_t>(capacity));
    if (length_ > 0) std::memcpy(grown.get(), buffer_.get(), static_cast<size_t>(length_));
    buffer_ = std::move(grown);
    capacity_ = static_cast<int32_t>(capacity);
  }
  std::memcpy(buffer_.get() + length_, data, static_cast<size_t>(count));
  length_ += count;
  buffer_[length_] = '\0';
}

void TLog::AppendText(std::string_view text) {
  AppendBytes(text.data(), static_cast<int32_t>(text.size()));
}

void TLog::LogLine(int level, std::string_view text) {
  if (level > level_) return;
  AppendText(text);
  AppendBytes("\r\n", 2);
  if (level == 0) FlushLog();
}

void TLog::LogStamped(int level, std::string_view text) {
  // Checked here as well as in LogLine, or a suppressed line would leave its stamp in the buffer.
  if (level > level_) return;
  AppendText(Timestamp() + " ");
  LogLine(level, text);
}

void TLog::LogHex(TDirection direction, const uint8_t* data, int32_t count, const bool* masked) {
  if (level_ < 2 || count <= 0) return;
  static const char kHex[] = "0123456789ABCDEF";
  char line[80];
  int length = 0;
  line[length++] = direction == TDirection::Sent ? '<' : '>';
  for (int32_t i = 0; i < count; ++i) {
    line[length++] = ' ';
    if (masked && masked[i]) {
      line[length++] = '*';
      line[length++] = '*';
    } else {
      line[length++] = kHex[data[i] >> 4];
      line[length++] = kHex[data[i] & 15];
    }
    // A byte takes three characters after the lead one, so the 25th brings length to 76 and breaks
    // the line; with CR LF that is 78 of the 80.
    if (length > 75) {
      line[length++] = '\r';
      line[length++] = '\n';
      AppendBytes(line, length);
      length = 0;
      line[length++] = ' ';
    }
  }
  if (length > 1) {
    line[length++] = '\r';
    line[length++] = '\n';
    AppendBytes(line, length);
  }
}

void TLog::WriteLogSoFar() {
  if (length_ == 0) return;
  if (!file_) {
    // Once per operation: a log that cannot be opened is not tried again at every exchange.
    if (openFailed_) return;
    file_ = OpenAppendFile(textPath_);
    if (!file_) {
      openFailed_ = true;
      return;  // the text stays in memory and goes out with a later flush
    }
    // Besides giving the size, this moves the write position to the end; without it the writes
    // would start over the old text.
    fileSize_ = file_->SeekEnd();
    if (fileSize_ < 0) fileSize_ = 0;
    if (fileSize_ == 0 && file_->Write(kByteOrderMark.data(), kByteOrderMark.size())) {
      fileSize_ += static_cast<int64_t>(kByteOrderMark.size());
    }
  }
  if (file_->Write(buffer_.get(), static_cast<size_t>(length_))) fileSize_ += length_;
  length_ = 0;
}

void TLog::FlushLog() {
  openFailed_ = false;
  // An empty buffer is no reason to stop while the file is open: it still has to be synced and
  // closed.
  if (length_ == 0 && !file_) return;
  WriteLogSoFar();
  openFailed_ = false;
  if (!file_) return;
  file_->FlushToDisk();
  // Closed before the rotation, since Windows does not rename a file held open without delete
  // sharing.
  file_.reset();
  if (fileSize_ > kRotateSize) Rotate();
}

void TLog::Rotate() {
  MoveToOld(textPath_);
  if (FileExists(xmlPath_)) MoveToOld(xmlPath_);
}

void TLog::LogXml(const char* text) {
  if (level_ < 3) return;
  std::unique_ptr<TAppendFile> file = OpenAppendFile(xmlPath_);
  if (!file) return;
  if (file->SeekEnd() <= 0) file->Write(kByteOrderMark.data(), kByteOrderMark.size());
  const std::string head = "\r\n" + Timestamp() + "\r\n";
  file->Write(head.data(), head.size());
  if (text) file->Write(text, std::strlen(text));
  file->FlushToDisk();
}

}  // namespace kovra
