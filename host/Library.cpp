/*
 * Picks the path of the driver to load and derives the names of its logs from a library path.
 */
#include "host/Library.h"

#include <filesystem>

namespace host {

std::string DriverPath(const std::string& given) {
  if (!given.empty()) return given;
  const std::filesystem::path dir = ExecutableDir();
  std::error_code ec;
  // With the error_code overload a failed check does not throw but counts as "not there".
  if (*kInstalledDriver && !std::filesystem::exists(dir / kDriverFileName, ec))
    return (dir / kInstalledDriver).lexically_normal().string();
  return (dir / kDriverFileName).string();
}

TDriverLogNames DriverLogNames(const std::string& libraryPath, int32_t number) {
  // The extension goes: from the last "." of the file name on.
  std::string base = libraryPath;
  const size_t slash = base.find_last_of("/\\");
  const size_t dot = base.rfind('.');
  // A dot before the last slash belongs to a folder, so "/opt/v1.2/driver" keeps its whole name.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
  base += "(" + std::to_string(number) + ")";
  return {base + ".LOG", base + "XML.LOG", base + ".OLD.LOG"};
}

}  // namespace host
