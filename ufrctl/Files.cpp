// Reading a whole file, the same on every system once it is open.
#include <cstdio>

#include "Platform.h"

namespace ufrctl {

std::optional<std::string> ReadWholeFile(const std::string& pathUtf8, std::string& error) {
  std::FILE* f = OpenForReading(pathUtf8, error);
  if (!f) return std::nullopt;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) {
    error = "read error";
    return std::nullopt;
  }
  return text;
}

}  // namespace ufrctl
