#include "Driver.h"

#include <cstring>

#include "Text.h"

namespace ufrctl {

bool TDriver::Load(const std::string& pathUtf8, std::string& error) {
  return module_.Open(pathUtf8, error) && Take(module_, error);
}

TDriver::TLastError TDriver::LastError(int32_t number) const {
  // Code at 4, then the length-prefixed message at 8.
  uint8_t record[8 + 256] = {};
  GetLastLogicError(number, record);
  TLastError e;
  std::memcpy(&e.code, record + 4, 4);
  e.messageUtf8 =
      Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(record + 9), record[8]));
  return e;
}

TLogFiles LogFilesOf(const std::string& libraryPath, int32_t number) {
  // The extension goes: from the last "." of the file name on.
  std::string base = libraryPath;
  const size_t slash = base.find_last_of("/\\");
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
  const std::string suffix = "(" + std::to_string(number) + ")";
  return {base + suffix + ".LOG", base + suffix + "XML.LOG"};
}

}  // namespace ufrctl
