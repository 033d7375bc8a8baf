// The control language: one line steers a running printer. A fault text adds the fault;
// clear-faults, faults, state and "emit HEX..." do what they say. The pty front end reads these
// lines from its socket; tests give them directly.
#pragma once

#include <string>
#include <string_view>

#include "TVirtualPrinter.h"

namespace vp {

// False with the reason in reply when the line is not understood. An empty line or a comment
// ('#') does nothing.
bool ControlLine(TVirtualPrinter& printer, std::string_view line, std::string& reply);

}  // namespace vp
