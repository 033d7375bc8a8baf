// The driver as a host uses it: the nine exports of the public header, taken by name from the
// loaded library, and the records they fill read into plain values through the header's
// layout constants (never bare offsets).
#pragma once

#include <cstdint>
#include <string>

#include "host/Exports.h"
#include "host/Library.h"
#include "host/Records.h"
#include "kovrat5.h"

namespace host {

// UFRGetStatus with the drawer's cash; what the driver did not write stays unknown.
struct TPrinterStatus {
  int32_t result = 0;
  std::string messageUtf8;  // the last error's, when result is not 0
  bool serialKnown = false;
  std::string serialUtf8;
  bool shiftKnown = false;
  int shift = 0;  // KOVRAT5_SHIFT_*
  bool cashKnown = false;
  int64_t cashInDrawer = 0;  // kopiykas
};

// UFRGetOptions: the driver's name, version and port, and its option flags.
struct TDriverOptions {
  int32_t result = 0;
  uint32_t flagsLow = 0;
  uint32_t flagsHigh = 0;
  std::string name;
  std::string version;
  std::string port;
};

class TDriver : public TExports {
 public:
  // Loads the library and takes all nine exports; false with the reason otherwise.
  bool Load(const std::string& pathUtf8, std::string& error);

  TDriverError LastError(int32_t number) const;
  // By default with the drawer's cash; flags 0 is the status request alone.
  TPrinterStatus Status(int32_t number, uint32_t flags = KOVRAT5_STATUS_FLAG_DRAWER_CASH) const;
  TDriverOptions Options(int32_t number) const;

 private:
  TDriverLibrary library_;
};

}  // namespace host
