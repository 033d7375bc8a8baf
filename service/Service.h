// What the HTTP side works with: the settings, the journal, the driver and the printers.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Connections.h"
#include "Driver.h"
#include "Journal.h"
#include "Options.h"
#include "Printer.h"
#include "journal/HeldFiles.h"
#include "journal/Integrity.h"

namespace kovrad {

struct TService {
  TOptions options;
  std::string token;  // empty: none needed (loopback only)
  TJournal journal;
  journal::TJournalFiles journalFiles;  // the files the journal was opened on
  journal::TStartupCheck journalCheck;  // whether the journal was found whole at start
  TDriver driver;
  std::vector<std::unique_ptr<TPrinter>> printers;
  std::atomic<bool> stopping{false};
  TConnections connections;

  TPrinter* Find(const std::string& id) {
    for (auto& p : printers)
      if (p->Settings().id == id) return p.get();
    return nullptr;
  }
};

}  // namespace kovrad
