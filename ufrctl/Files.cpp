// Reading a whole file, the same on every system once it is open; a file's stamp.
#include <cstdio>

#include "Platform.h"

namespace ufrctl {

// A read error throws away what was read so far, so the caller gets the whole file or none of it.
std::optional<std::string> ReadWholeFile(const std::string& pathUtf8, std::string& error) {
  std::FILE* f = OpenForReading(pathUtf8, error);
  if (!f) return std::nullopt;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart,
  // and it must be asked before fclose.
  const bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) {
    error = "read error";
    return std::nullopt;
  }
  return text;
}

std::optional<TFileStamp> FileStampOf(const std::string& pathUtf8) {
  const std::filesystem::path path = FilePath(pathUtf8);
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto changed = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // The time is the file clock's raw count: it serves to compare two stamps, not to show a date.
  return TFileStamp{size, static_cast<int64_t>(changed.time_since_epoch().count())};
}

}  // namespace ufrctl
