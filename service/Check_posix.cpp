/*
 * Asks the file system about ports and folders without opening or changing them, so a printer in
 * use is not disturbed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Check.h"

namespace kovrad {

bool PortPresent(const std::string& port, std::string& why) {
  struct stat st {};
  if (stat(port.c_str(), &st) != 0) {
    why = "no port " + port + " (" + std::strerror(errno) +
          "): is the printer plugged in? ls /dev/serial/by-id/ lists the serial ports";
    return false;
  }
  if (!S_ISCHR(st.st_mode)) {
    why = port + " is not a serial port (no character device)";
    return false;
  }
  if (access(port.c_str(), R_OK | W_OK) != 0) {
    why = "the port " + port + " cannot be opened by this user (" + std::strerror(errno) +
          "): the group dialout may";
    return false;
  }
  return true;
}

bool FolderWritable(const std::string& folder) {
  // Making a file needs both write and search permission on the folder. access() judges by the
  // real user, not the effective one.
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace kovrad
