// kovrad as a Windows service: `kovrad.exe --service`, started by the Service Control Manager.
#pragma once

#include <string>
#include <vector>

#include "Service.h"

namespace kovrad {

// True when the command line asks for the service mode. Only then is the service dispatcher
// tried: from a console it would take seconds to fail (under Wine, ten).
bool ServiceModeRequested(const std::vector<std::string>& args);

// Runs `run` (kovrad's own start, serving and drain) under the Service Control Manager:
// START_PENDING until kovrad serves, RUNNING, STOP and SHUTDOWN through kovrad's own stop
// with STOP_PENDING while it drains, SERVICE_STOPPED with the start failure as the
// service-specific exit code. Settings default to %ProgramData%\kovrad (kovrad.json, the
// journal, the driver's copy in logs\), and kovrad's messages go to kovrad.log beside the
// journal. Returns the process's exit status.
int RunAsWindowsService(const std::vector<std::string>& args, TService& service,
                        int (*run)(TService&));

}  // namespace kovrad
