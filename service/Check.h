// `kovrad --check`: whether the settings can be used, and what they name exists, before a
// service is started with them.
#pragma once

#include <string>

#include "Options.h"
#include "Status.h"

namespace kovrad {

// The token of --token-file: the file's first line, at least 16 characters.
TStatus ReadToken(const std::string& path, std::string& token);

// Checks the settings and prints what it found; 0 when they can be used, 1 when not (each
// problem said on stderr).
int CheckSettingsAndSay(const TServiceOptions& options);

// Whether a printer's port is there: false with what was found instead.
bool PortPresent(const std::string& port, std::string& why);
// Whether the process may make files in the folder (Windows: that it is a folder).
bool FolderWritable(const std::string& folder);

}  // namespace kovrad
