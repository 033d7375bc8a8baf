// The driver as kovrad uses it: the nine exports of the public header, found by name in the
// library, and the records they fill read into plain values. Every call for a device number
// comes from that number's worker only.
#pragma once

#include <cstdint>
#include <string>

#include "Platform.h"
#include "kovrat5.h"
#include "ufrctl/Exports.h"

namespace kovrad {

struct TLastError {
  int32_t code = 0;
  std::string messageUtf8;
};

struct TPrinterStatus {
  int32_t result = 0;
  std::string messageUtf8;
  std::string serialUtf8;
  bool shiftKnown = false;
  int shift = 0;  // KOVRAT5_SHIFT_*
  bool cashKnown = false;
  int64_t cashInDrawer = 0;  // kopiykas
};

class TDriver : public ufrctl::TExports {
 public:
  // Loads the library and takes all nine exports; false with the reason otherwise.
  bool Load(const std::string& pathUtf8, std::string& error);

  TLastError LastError(int32_t number) const;
  // UFRGetStatus, by default with the drawer's cash; the fields the driver did not write stay
  // unknown.
  TPrinterStatus Status(int32_t number, uint32_t flags = KOVRAT5_STATUS_FLAG_DRAWER_CASH) const;

 private:
  TLibrary library_;
};

// The driver's texts (messages, the serial number) come in code page 1251.
std::string Cp1251ToUtf8(const std::string& text);
// The message of a dialog record, in UTF-8.
std::string DialogMessage(const void* record);

}  // namespace kovrad
