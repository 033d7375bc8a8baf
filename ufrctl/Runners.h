// ufrctl's runners: what each command does with the driver once the printer has started up.
#pragma once

#include <cstdint>
#include <string>

#include "Commands.h"

namespace ufrctl {

int RunFiscal(const TDriver& driver, int32_t number, const TJob& job);
int RunUnfiscal(const TDriver& driver, int32_t number, const TJob& job);
int RunDisplay(const TDriver& driver, int32_t number, const TJob& job);
int RunStatus(const TDriver& driver, int32_t number, const TJob& job);
int RunOptions(const TDriver& driver, int32_t number, const TJob& job);
int RunLastError(const TDriver& driver, int32_t number, const TJob& job);

// The result line of a call: its code and, when it is not 0, the driver's message.
void ShowResult(const TDriver& driver, int32_t number, const std::string& call, int32_t result);

}  // namespace ufrctl
