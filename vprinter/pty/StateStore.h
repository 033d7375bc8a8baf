// --state: the printer's state kept in a file, so that a printer started again is the same
// printer. It is read back at start, and written whenever the fiscal memory may have changed
// (before the reply to that command goes out) and on exit. Each write goes to a temporary
// beside the file and is renamed over it: a printer killed in the middle of one leaves the
// previous state whole.
#pragma once

#include <cstdint>
#include <string>

#include "Options.h"
#include "vprinter/core/TVirtualPrinter.h"

namespace vp {

class TStateStore {
 public:
  explicit TStateStore(std::string path) : path_(std::move(path)) {}

  // The saved state put back into the printer when the file exists and is not empty; restored
  // says whether it did. False, with the reason on stderr, when the file is there but is not a
  // whole state file, or is another printer's: the printer must not start then.
  bool Restore(TVirtualPrinter& printer, const TVPrinterOptions& o, bool& restored);
  void SaveIfChanged(const TVirtualPrinter& printer) {
    if (printer.Fiscal().Revision() != savedRevision_) Save(printer);
  }
  void Save(const TVirtualPrinter& printer);

 private:
  std::string path_;
  uint64_t savedRevision_ = ~uint64_t{0};
  bool failing_ = false;  // the last write failed: said once, not at every command
};

}  // namespace vp
