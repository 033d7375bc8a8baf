// The driver as a point-of-sale host sees it: a library with nine exports, found by name.
#pragma once

#include <cstdint>
#include <string>

#include "Platform.h"
#include "kovrat5.h"

namespace ufrctl {

class TDriver {
 public:
  // Loads the library and takes all nine exports; false with the reason otherwise.
  bool Load(const std::string& pathUtf8, std::string& error);

  KOVRAT5_PFN_UFRMaxProtocolSupported MaxProtocolSupported = nullptr;
  KOVRAT5_PFN_UFRInit Init = nullptr;
  KOVRAT5_PFN_UFRDone Done = nullptr;
  KOVRAT5_PFN_UFRGetOptions GetOptions = nullptr;
  KOVRAT5_PFN_UFRGetStatus GetStatus = nullptr;
  KOVRAT5_PFN_UFRUnfiscalPrint UnfiscalPrint = nullptr;
  KOVRAT5_PFN_UFRFiscalDocument FiscalDocument = nullptr;
  KOVRAT5_PFN_UFRCustomerDisplay CustomerDisplay = nullptr;
  KOVRAT5_PFN_UFRGetLastLogicError GetLastLogicError = nullptr;

  // The last error of a device number: code and message, the message in UTF-8.
  struct TLastError {
    int32_t code = 0;
    std::string messageUtf8;
  };
  TLastError LastError(int32_t number) const;

 private:
  TModule module_;
};

// Where the driver writes its logs: beside itself, named after its file and the device number.
struct TLogFiles {
  std::string text;
  std::string xml;
};
TLogFiles LogFilesOf(const std::string& libraryPath, int32_t number);

}  // namespace ufrctl
