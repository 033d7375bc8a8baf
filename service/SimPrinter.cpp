/*
 * Starts a virtual printer with its state and events kept in one folder, and names the port that
 * leads to it.
 */
#include "SimPrinter.h"

namespace kovrad {

bool StartSimPrinter(TSimPrinter& sim, const std::string& program, const std::string& folder,
                     const std::string& serial, const std::vector<std::string>& extraArgs,
                     std::string& error) {
  if (!TSimPrinter::Supported()) {
    error = "virtual printers run on Linux only; give a real printer with --printer ID=COMn";
    return false;
  }
  host::TSimFiles files;
  files.folder = folder;
  files.state = true;  // read back at a restart: the same printer, counters and shift
  files.events = true;
  // The link's name must match the one SimPort builds, or the driver is given a port that does not
  // exist.
  std::vector<std::string> args{"--serial", serial, "--link", folder + "/tty"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  if (sim.Start(program, args, files, error)) return true;
  // The hint follows the start's own reason.
  if (!TSimPrinter::Runnable(program)) error += " (build vprinter, or give --vprinter PATH)";
  return false;
}

std::string SimPort(const TSimPrinter& sim) {
  return sim.Dir() + "/tty";
}

}  // namespace kovrad
