#include "host/Library.h"

#include <filesystem>

namespace host {

std::string DriverPath(const std::string& given) {
  if (!given.empty()) return given;
  const std::filesystem::path dir = ExecutableDir();
  std::error_code ec;
  if (*kInstalledDriver && !std::filesystem::exists(dir / kDriverFileName, ec))
    return (dir / kInstalledDriver).lexically_normal().string();
  return (dir / kDriverFileName).string();
}

}  // namespace host
