// A host in the test's own process: it calls the driver's exports, and every device it opens
// talks to one virtual printer in memory on a virtual clock, so that time-outs cost nothing
// and the timing lines of the log are exact. Logs go to a private folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/Records.h"
#include "support/DeviceHarness.h"
#include "support/LogLines.h"
#include "vprinter/core/TVirtualPrinter.h"
#include "vprinter/memory/TMemoryPort.h"
#include "vprinter/memory/TVirtualClock.h"

namespace kovra::reliability {

class TMemoryHost {
 public:
  explicit TMemoryHost(vp::TPrinterConfig config = {});
  ~TMemoryHost();
  TMemoryHost(const TMemoryHost&) = delete;
  TMemoryHost& operator=(const TMemoryHost&) = delete;

  // UFRInit with the standard parameters; the host's dialog function counts its calls and
  // runs onDialog.
  int32_t Init(int logLevel = 2);
  int32_t InitWith(const std::string& parameters);
  static std::string Params(int logLevel, const std::string& port = "MEMORY");

  // The exports, for number 1. Fiscal checks that the host's result integer reads 0.
  int32_t Fiscal(const std::string& xml);
  int32_t Unfiscal(const std::string& xml);
  int32_t Display(const std::string& xml);
  int32_t Status(uint32_t flags = 0);

  host::TDriverError LastError() const;

  std::string LogPath() const { return dir.Path() + "/KOVRAT5(1).LOG"; }
  std::vector<std::string> Log() const;
  // Command codes of the frames sent since the last ClearWire (retransmissions included).
  std::vector<uint8_t> Commands() const;
  std::vector<vp::TBytes> Frames() const;  // the bodies
  void ClearWire();
  bool Fault(const std::string& text);

  test::TTempDir dir;
  vp::TVirtualPrinter printer;
  vp::TVirtualClock clock;
  vp::TMemoryPort* port = nullptr;  // owned by the device instance
  bool failOpen = false;            // the next UFRInit cannot open its port
  int dialogs = 0;
  std::vector<std::string> dialogTexts;  // UTF-8, from the dialog record
  std::function<void()> onDialog;
};

// Receipt XML: items of "name:price:quantity", paid in cash when `pay` is given.
std::string ReceiptXml(const std::vector<std::string>& items, int64_t pay = -1,
                       const std::string& type = "Receipt", const std::string& cashier = "Olena");
std::string UnfiscalXml(const std::vector<std::string>& lines, bool cutAfter = true);

}  // namespace kovra::reliability
