// The diagnostic log: lines collect in memory and reach the file as the operation goes, at
// most one append per link exchange; the file is synced and closed once, at the operation's end.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "device/TDevice.h"
#include "platform/files.h"

namespace kovra {

namespace {
constexpr int32_t kLogStep = 4096;
constexpr int64_t kRotateSize = 1048576;
// Indexed by the direction given to LogHex: 0, '<', for frames sent and 1, '>', for bytes
// received.
const char kLogMarkers[2] = {'<', '>'};

// "C:\POS\KOVRAT5(1).LOG" -> "C:\POS\KOVRAT5(1).OLD.LOG"
std::string OldName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                         ? path.substr(0, dot)
                         : path;
  return base + ".OLD.LOG";
}
}  // namespace

std::string TDevice::Timestamp() {
  const TLocalTime t = clock_->Now();
  char buf[32];
  // The remainders keep the fields at their fixed widths, 21 characters in all: 7 March 2024
  // starts as "07.03.24".
  std::snprintf(buf, sizeof buf, "%02d.%02d.%02d %02d:%02d:%02d.%03d", t.day % 100, t.month % 100,
                t.year % 100, t.hour % 100, t.minute % 100, t.second % 100, t.millisecond % 1000);
  return buf;
}

void TDevice::AppendBytes(const void* data, int32_t count) {
  if (count <= 0) return;
  // One byte more than the text, for the terminating zero that LogLength does not count. The sum
  // is 64-bit so that it cannot overflow before the check.
  const int64_t need = static_cast<int64_t>(LogLength) + count + 1;
  if (need > INT32_MAX) return;  // past 2 GiB in one operation: the line is dropped
  if (need > LogCapacity) {
    // Doubling: a long printout at level 2 must not copy the whole buffer every few lines.
    int64_t capacity = LogCapacity > 0 ? LogCapacity : kLogStep;
    while (capacity < need) capacity *= 2;
    // Doubling from 4096 reaches 2^31, one more than an int32_t holds. The cut still leaves room,
    // as need was checked against the same limit.
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    auto grown = std::make_unique<char[]>(static_cast<size_t>(capacity));
    if (LogLength > 0) std::memcpy(grown.get(), LogBuffer.get(), static_cast<size_t>(LogLength));
    LogBuffer = std::move(grown);
    LogCapacity = static_cast<int32_t>(capacity);
  }
  std::memcpy(LogBuffer.get() + LogLength, data, static_cast<size_t>(count));
  LogLength += count;
  LogBuffer[LogLength] = '\0';
}

void TDevice::AppendText(std::string_view text) {
  AppendBytes(text.data(), static_cast<int32_t>(text.size()));
}

// A level 0 line flushes the log, which also closes the file; the next write in the same operation
// opens it again.
void TDevice::LogLine(int level, std::string_view text) {
  if (level > LogLevel) return;
  AppendText(text);
  AppendBytes("\r\n", 2);
  if (level == 0) FlushLog();
}

void TDevice::LogStamped(int level, std::string_view text) {
  // Tested here as well as in LogLine, or a filtered line would leave its bare timestamp in the
  // buffer.
  if (level > LogLevel) return;
  AppendText(Timestamp() + " ");
  LogLine(level, text);
}

void TDevice::LogHex(int direction, const uint8_t* data, int32_t count) {
  LogHexMasked(direction, data, count, nullptr);
}

void TDevice::LogHexMasked(int direction, const uint8_t* data, int32_t count, const bool* masked) {
  if (LogLevel < 2 || count <= 0) return;
  static const char kHex[] = "0123456789ABCDEF";
  char line[80];
  int length = 0;
  line[length++] = kLogMarkers[direction & 1];
  for (int32_t i = 0; i < count; ++i) {
    line[length++] = ' ';
    if (masked && masked[i]) {
      line[length++] = '*';
      line[length++] = '*';
    } else {
      line[length++] = kHex[data[i] >> 4];
      line[length++] = kHex[data[i] & 15];
    }
    // The marker and 25 bytes of three characters make 76, so a row breaks after 25 bytes and
    // takes 78 of the 80 characters with its line end. Later rows start with a space in place of
    // the marker.
    if (length > 75) {
      line[length++] = '\r';
      line[length++] = '\n';
      AppendBytes(line, length);
      length = 0;
      line[length++] = ' ';
    }
  }
  // A length of 1 is only the leading space of a new row: a dump of exactly 25 bytes ends without
  // an empty line.
  if (length > 1) {
    line[length++] = '\r';
    line[length++] = '\n';
    AppendBytes(line, length);
  }
}

// Moves the buffered text to the file and leaves the file open, so that later calls in the
// operation append without opening it again. FlushLog does the closing.
void TDevice::WriteLogSoFar() {
  if (LogLength == 0) return;
  if (!logFile_) {
    // Once per operation: a log that cannot be opened is not tried again at every exchange.
    if (logOpenFailed_) return;
    logFile_ = OpenAppendFile(LogFileName);
    if (!logFile_) {
      logOpenFailed_ = true;
      return;  // the text stays in memory and goes out with a later flush
    }
    logFileSize_ = logFile_->SeekEnd();
    if (logFileSize_ < 0) logFileSize_ = 0;
    // The byte order mark belongs only at the very start, so a log that already has content gets
    // none.
    if (logFileSize_ == 0 && !LogPrefix.Empty()) {
      if (logFile_->Write(LogPrefix.Str().data(), LogPrefix.Length())) {
        logFileSize_ += LogPrefix.Length();
      }
    }
  }
  if (logFile_->Write(LogBuffer.get(), static_cast<size_t>(LogLength))) logFileSize_ += LogLength;
  LogLength = 0;
}

void TDevice::FlushLog() {
  // Cleared before the write to give the text kept in memory one more try at the file, and again
  // after it so that the next operation starts with a fresh try.
  logOpenFailed_ = false;
  // An open file with an empty buffer still goes on, because it has yet to be synced and closed.
  if (LogLength == 0 && !logFile_) return;
  WriteLogSoFar();
  logOpenFailed_ = false;
  if (!logFile_) return;
  logFile_->FlushToDisk();
  logFile_.reset();
  // Checked only once the file is closed, so one operation may carry the log past the limit:
  // 1048576 bytes stay, 1048577 rotate.
  if (logFileSize_ > kRotateSize) {
    const std::string oldLog = OldName(LogFileName);
    // Frees the name for the rename; one older generation is kept. The XML log rotates along with
    // this one, whatever its own size.
    DeleteFileAt(oldLog);
    RenameFile(LogFileName, oldLog);
    if (FileExists(XmlLogFileName)) {
      const std::string oldXml = OldName(XmlLogFileName);
      DeleteFileAt(oldXml);
      RenameFile(XmlLogFileName, oldXml);
    }
  }
}

void TDevice::LogXml(const char* text) {
  // Bypasses the line buffer: each call opens, syncs and closes the XML log itself, so FlushLog
  // has nothing of it to write. A null text leaves just the timestamp.
  if (LogLevel < 3) return;
  std::unique_ptr<TAppendFile> file = OpenAppendFile(XmlLogFileName);
  if (!file) return;
  if (file->SeekEnd() <= 0) file->Write("\xEF\xBB\xBF", 3);
  const std::string head = "\r\n" + Timestamp() + "\r\n";
  file->Write(head.data(), head.size());
  if (text) file->Write(text, std::strlen(text));
  file->FlushToDisk();
}

}  // namespace kovra
