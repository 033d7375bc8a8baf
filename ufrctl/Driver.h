// The driver as a point-of-sale host sees it: a library with nine exports, found by name.
#pragma once

#include <cstdint>
#include <string>

#include "Platform.h"
#include "platform/callconv.h"

namespace ufrctl {

// The host's dialog function that the driver calls while it waits for the printer.
using TDialogFn = int32_t(KOVRA_STDCALL*)(uintptr_t module, int32_t number, int32_t a, int32_t b,
                                          void* record);

class TDriver {
 public:
  // Loads the library and takes all nine exports; false with the reason otherwise.
  bool Load(const std::string& pathUtf8, std::string& error);

  int32_t(KOVRA_STDCALL* MaxProtocolSupported)() = nullptr;
  int32_t(KOVRA_STDCALL* Init)(int32_t number, const char* parameters, void* dialog,
                               int32_t unused) = nullptr;
  void(KOVRA_STDCALL* Done)(int32_t number) = nullptr;
  int32_t(KOVRA_STDCALL* GetOptions)(int32_t number, void* options, uint8_t* driverName,
                                     int32_t driverNameMax, uint8_t* version, int32_t versionMax,
                                     uint8_t* portName, int32_t portNameMax) = nullptr;
  int32_t(KOVRA_STDCALL* GetStatus)(int32_t number, void* status, uint32_t flags) = nullptr;
  int32_t(KOVRA_STDCALL* UnfiscalPrint)(int32_t number, const char* text, int32_t unused) = nullptr;
  int32_t(KOVRA_STDCALL* FiscalDocument)(int32_t number, const char* text, int32_t unused,
                                         int32_t* result) = nullptr;
  int32_t(KOVRA_STDCALL* CustomerDisplay)(int32_t number, const char* text,
                                          int32_t unused) = nullptr;
  void(KOVRA_STDCALL* GetLastLogicError)(int32_t number, void* record) = nullptr;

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
