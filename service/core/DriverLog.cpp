#include "core/DriverLog.h"

#include <filesystem>
#include <fstream>

#include "host/Library.h"

namespace kovrad {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// The path without the extension of its file name, as the driver cuts it.
std::string WithoutExtension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return path.substr(0, dot);
  return path;
}

bool SizeOf(const std::string& path, uint64_t& size) {
  std::error_code ec;
  size = fs::file_size(PathOf(path), ec);
  if (ec) size = 0;
  return !ec;
}

// The file from `from` to its end; empty when it cannot be read.
std::string ReadFrom(const std::string& path, uint64_t from) {
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(from));
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// The older generation's size and time of its last change (0 and 0 when there is none).
void OldState(const std::string& path, uint64_t& size, int64_t& written) {
  std::error_code ec;
  written = 0;
  if (!SizeOf(path, size)) return;
  const auto time = fs::last_write_time(PathOf(path), ec);
  if (!ec) written = static_cast<int64_t>(time.time_since_epoch().count());
}

std::string OldPathOf(const std::string& path) {
  return WithoutExtension(path) + ".OLD.LOG";
}

std::string WithoutByteOrderMark(std::string text, uint64_t from) {
  if (from == 0 && text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0)
    text.erase(0, kByteOrderMark.size());
  return text;
}

}  // namespace

std::string TDriverLog::PathFor(const std::string& libraryPath, int32_t number) {
  return host::DriverLogNames(libraryPath, number).text;
}

TLogMark TDriverLog::Mark() const {
  TLogMark mark;
  if (path_.empty()) return mark;
  mark.known = true;
  SizeOf(path_, mark.size);  // no file yet: from its beginning
  OldState(OldPathOf(path_), mark.oldSize, mark.oldWritten);
  return mark;
}

std::string TDriverLog::Since(const TLogMark& mark) const {
  if (!mark.known) return {};
  uint64_t size = 0, oldSize = 0;
  int64_t oldWritten = 0;
  SizeOf(path_, size);
  const std::string old = OldPathOf(path_);
  OldState(old, oldSize, oldWritten);
  const bool rotated = size < mark.size || oldSize != mark.oldSize || oldWritten != mark.oldWritten;
  if (!rotated) return WithoutByteOrderMark(ReadFrom(path_, mark.size), mark.size);
  // Rotated meanwhile: the lines from the mark went on in what is now the older file.
  return WithoutByteOrderMark(ReadFrom(old, mark.size), mark.size) +
         WithoutByteOrderMark(ReadFrom(path_, 0), 0);
}

std::string KeptEvidence(const std::string& text) {
  if (text.size() <= TDriverLog::kKeptMax) return text;
  const size_t half = TDriverLog::kKeptMax / 2;
  const size_t headEnd = text.rfind('\n', half);
  const size_t tailStart = text.find('\n', text.size() - half);
  const size_t head = headEnd == std::string::npos ? half : headEnd + 1;
  const size_t tail = tailStart == std::string::npos ? text.size() - half : tailStart + 1;
  return text.substr(0, head) + "... " + std::to_string(tail - head) +
         " bytes of the driver's log left out ...\r\n" + text.substr(tail);
}

}  // namespace kovrad
