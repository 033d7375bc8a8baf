// The printer's event log: what a watcher (kovrad's live view) needs to follow the printer
// without asking it. One line per event, appended and flushed as it happens:
//   tape TEXT        a line printed on the paper tape
//   display N TEXT   display line N (0 or 1) now shows TEXT
//   drawer           the cash drawer opened
#pragma once

#include <functional>
#include <string>

#include "vprinter/core/TVirtualPrinter.h"

namespace vp {

// Opens PATH for appending and hooks it to the printer; tapeSink (may be empty) still gets
// every tape line. False with the reason in error when the file cannot be opened.
bool AttachEventLog(TVirtualPrinter& printer, const std::string& path,
                    std::function<void(const std::string&)> tapeSink, std::string& error);

}  // namespace vp
