// The printer's event log: what a watcher (kovrad's live view) needs to follow the printer
// without asking it. One line per event, appended and flushed as it happens:
//   tape TEXT        a line printed on the paper tape
//   display N TEXT   display line N (0 or 1) now shows TEXT
//   drawer           the cash drawer opened
#pragma once

#include <cstdio>
#include <string>

#include "vprinter/core/TVirtualPrinter.h"

namespace vp {

// Opens PATH for appending and hooks it to the printer. It takes over the tape's sink, so the
// tape file (null when there is none) gets its lines from here too. False, with the reason on
// stderr, when the file cannot be opened.
bool AttachEventLog(TVirtualPrinter& printer, const std::string& path, std::FILE* tape);

}  // namespace vp
