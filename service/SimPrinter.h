// A virtual printer of kovrad's own: the hosts' vprinter process, with its paper tape and its
// event log in a folder of its own. Linux only; elsewhere the start says so.
#pragma once

#include <string>
#include <vector>

#include "host/SimPrinter.h"

namespace kovrad {

using host::TSimPrinter;

// Runs `program` with its files in `folder` (made if missing; a tape already there is
// continued) and waits until it is ready. False with the reason.
bool StartSimPrinter(TSimPrinter& sim, const std::string& program, const std::string& folder,
                     const std::string& serial, const std::vector<std::string>& extraArgs,
                     std::string& error);

// The port the driver is given: a link of a fixed name in the printer's folder, which a
// printer started again links to its new pty.
std::string SimPort(const TSimPrinter& sim);

}  // namespace kovrad
