// What the HTTP side works with: the settings, the journal, the driver, the print service
// core and the printers.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Connections.h"
#include "Driver.h"
#include "Journal.h"
#include "LoadedDriver.h"
#include "Options.h"
#include "Printer.h"
#include "core/PrintService.h"

namespace kovrad {

struct TService {
  TServiceOptions options;
  std::string token;  // empty: none needed (loopback only)
  TJournal journal;
  TDriver driver;
  TLoadedDriver printerDriver{driver};
  std::atomic<bool> stopping{false};
  TPrintService core{journal, printerDriver, stopping};
  std::vector<std::unique_ptr<TPrinter>> printers;
  TConnections connections;

  TPrinter* Find(const std::string& id) {
    for (auto& p : printers)
      if (p->Settings().id == id) return p.get();
    return nullptr;
  }
};

}  // namespace kovrad
