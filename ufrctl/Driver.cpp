#include "Driver.h"

#include <cstring>

#include "Text.h"

namespace ufrctl {

namespace {

template <typename T>
bool Take(const TModule& module, T& fn, const char* name, std::string& error) {
  fn = reinterpret_cast<T>(module.Symbol(name));
  if (!fn)
    error = std::string("the library has no export ") + name + " (is it the KOVRA-T5 driver?)";
  return fn != nullptr;
}

}  // namespace

bool TDriver::Load(const std::string& pathUtf8, std::string& error) {
  if (!module_.Open(pathUtf8, error)) return false;
  return Take(module_, MaxProtocolSupported, "UFRMaxProtocolSupported", error) &&
         Take(module_, Init, "UFRInit", error) && Take(module_, Done, "UFRDone", error) &&
         Take(module_, GetOptions, "UFRGetOptions", error) &&
         Take(module_, GetStatus, "UFRGetStatus", error) &&
         Take(module_, UnfiscalPrint, "UFRUnfiscalPrint", error) &&
         Take(module_, FiscalDocument, "UFRFiscalDocument", error) &&
         Take(module_, CustomerDisplay, "UFRCustomerDisplay", error) &&
         Take(module_, GetLastLogicError, "UFRGetLastLogicError", error);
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
