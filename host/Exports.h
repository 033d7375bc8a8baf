// The driver's nine exports as a host takes them: by name from the loaded library, with the
// types of the public header. Every host of ours takes them so.
#pragma once

#include <string>

#include "kovrat5.h"

namespace host {

struct TExports {
  KOVRAT5_PFN_UFRMaxProtocolSupported MaxProtocolSupported = nullptr;
  KOVRAT5_PFN_UFRInit Init = nullptr;
  KOVRAT5_PFN_UFRDone Done = nullptr;
  KOVRAT5_PFN_UFRGetOptions GetOptions = nullptr;
  KOVRAT5_PFN_UFRGetStatus GetStatus = nullptr;
  KOVRAT5_PFN_UFRUnfiscalPrint UnfiscalPrint = nullptr;
  KOVRAT5_PFN_UFRFiscalDocument FiscalDocument = nullptr;
  KOVRAT5_PFN_UFRCustomerDisplay CustomerDisplay = nullptr;
  KOVRAT5_PFN_UFRGetLastLogicError GetLastLogicError = nullptr;

  // All nine from `library` (anything with Symbol(name)); false with the first one missing.
  template <typename TLibrary>
  bool Take(const TLibrary& library, std::string& error) {
    return Take(library, MaxProtocolSupported, "UFRMaxProtocolSupported", error) &&
           Take(library, Init, "UFRInit", error) && Take(library, Done, "UFRDone", error) &&
           Take(library, GetOptions, "UFRGetOptions", error) &&
           Take(library, GetStatus, "UFRGetStatus", error) &&
           Take(library, UnfiscalPrint, "UFRUnfiscalPrint", error) &&
           Take(library, FiscalDocument, "UFRFiscalDocument", error) &&
           Take(library, CustomerDisplay, "UFRCustomerDisplay", error) &&
           Take(library, GetLastLogicError, "UFRGetLastLogicError", error);
  }

 private:
  template <typename TLibrary, typename T>
  static bool Take(const TLibrary& library, T& fn, const char* name, std::string& error) {
    fn = reinterpret_cast<T>(library.Symbol(name));
    if (!fn)
      error = std::string("the library has no export ") + name + " (is it the KOVRA-T5 driver?)";
    return fn != nullptr;
  }
};

}  // namespace host
