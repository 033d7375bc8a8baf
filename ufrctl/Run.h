// One run of ufrctl once its command line is read: load the driver, pick the printer (a port,
// or a virtual printer started now), start it up, run the command and let go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Commands.h"
#include "host/Documents.h"

namespace ufrctl {

struct TRunSettings {
  std::string lib;
  std::string port;
  bool sim = false;
  std::string vprinter;
  std::vector<std::string> faults;
  int powerOnAfter = 0;
  int32_t device = 1;
  int logLevel = 2;
  host::TPrinterPasswords passwords;
};

// The exit status.
int Run(const TRunSettings& settings, const TJob& job);

}  // namespace ufrctl
