// What the HTTP side works with: the settings, the journal, the driver, the print service
// core and the printers.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Driver.h"
#include "Journal.h"
#include "LoadedDriver.h"
#include "Options.h"
#include "Printer.h"
#include "core/Events.h"
#include "core/PrintService.h"
#include "journal/HeldFiles.h"
#include "journal/Integrity.h"

namespace kovrad {

// The core's question before a new key, answered by the start's check and the held files.
class TCheckedJournal final : public TJournalTrust {
 public:
  journal::TJournalFiles files;  // the files the journal was opened on
  journal::TStartupCheck check;  // whether the journal was found whole at start

  TStatus Verified() override {
    if (check.Wait() == journal::TStartupCheck::TState::Whole) return {};
    return TStatus::Error(TStatusKind::Damaged, check.Failure());
  }
  TStatus StillAtPath() override {
    std::string error;
    if (files.StillAtPath(error)) return {};
    return TStatus::Error(TStatusKind::Damaged, error);
  }
};

struct TService {
  TServiceOptions options;
  std::string token;  // empty: none needed (loopback only)
  TJournal journal;
  TCheckedJournal journalTrust;
  TDriver driver;
  TLoadedDriver printerDriver{driver};
  std::atomic<bool> stopping{false};
  TPrintService core{journal, printerDriver, stopping, journalTrust};
  TEventHub events;  // every printer's changes and documents' outcomes, for /v1/events
  std::vector<std::unique_ptr<TPrinter>> printers;

  TPrinter* Find(const std::string& id) {
    for (auto& p : printers)
      if (p->Settings().id == id) return p.get();
    return nullptr;
  }
};

}  // namespace kovrad
