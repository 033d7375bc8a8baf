// ufrctl's commands, one table: each command's name, its help, the parser of its arguments
// (which builds or reads the document and finds every usage error before the driver is
// loaded), and the runner that makes the driver's calls and shows what came of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/Driver.h"

namespace ufrctl {

using host::TDriver;

// The exit statuses, as the help text and the README list them.
enum TExit {
  kExitOk = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitEnvironment = 3,
  kExitInterrupted = 130,
};

// A usage error: nothing has been sent. `command` names the command whose help explains it.
struct TUsageError {
  std::string message;
  std::string command;
};
[[noreturn]] void Usage(const std::string& message);
// A whole number from lo to hi, or a usage error naming `what`.
int64_t NumberArg(const std::string& what, const std::string& text, int64_t lo, int64_t hi);

struct TJob;
using TRunner = int (*)(const TDriver& driver, int32_t number, const TJob& job);

// One command, ready to run.
struct TJob {
  TRunner run = nullptr;
  std::string document;  // the XML sent, for the document calls
  std::string label;     // what the output names the document by
  // The document does nothing the driver knows of: sent, then reported as a failure.
  bool doesNothing = false;
};

struct TSubcommand {
  const char* name;
  const char* synopsis;  // the arguments, as in "FILE"
  const char* summary;   // one line for the list of commands
  const char* help;      // the command's own help, after its usage line
  TJob (*parse)(const std::vector<std::string>& args);
};

const std::vector<TSubcommand>& Commands();
const TSubcommand* FindCommand(const std::string& name);
std::vector<std::string> CommandNames();

void PrintCommandList(FILE* to);
void PrintCommandHelp(FILE* to, const TSubcommand& command);

// The job of a command line's command; throws TUsageError.
TJob ParseCommand(const std::string& name, const std::vector<std::string>& args);

}  // namespace ufrctl
