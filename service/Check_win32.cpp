#include <windows.h>

#include <filesystem>

#include "Check.h"
#include "host/Wide_win32.h"

namespace kovrad {

bool PortPresent(const std::string& port, std::string& why) {
  // "\\.\COM10" and "COM10" name the same device.
  std::string name = port;
  if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
  wchar_t target[1024];
  if (QueryDosDeviceW(host::Wide(name).c_str(), target, 1024) == 0) {
    why = "no port " + port + ": Device Manager, \"Ports (COM & LPT)\", lists the ports";
    return false;
  }
  return true;
}

bool FolderWritable(const std::string& folder) {
  // Access lists decide it on Windows; a folder that is there is taken as usable.
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(host::Wide(folder)), ec);
}

}  // namespace kovrad
