// The state file: what a printer writes so that, started again, it is the same printer. It
// opens with the state as `state` shows it (key=value lines, for people and scripts), then
// the memory itself in "m." lines that are read back, and a checksum over all of it, so that a
// damaged file is refused rather than taken for a fresh printer. Faults, power and paper are
// not kept: they are the test's to play again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "FiscalState.h"

namespace vp {

class TVirtualPrinter;

struct TSavedPrinter {
  TFiscalState memory;
  int64_t printerMs = 0;    // the printer's clock when it was written
  int64_t savedAtUnix = 0;  // the computer's clock then, in seconds
};

std::string StateFileText(const TVirtualPrinter& printer, int64_t nowUnix);
// False with the reason (a line number where there is one) when the text is not a whole state
// file of this format.
bool ReadStateFile(std::string_view text, TSavedPrinter& saved, std::string& error);

}  // namespace vp
