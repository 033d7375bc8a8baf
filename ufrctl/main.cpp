// ufrctl: a command-line host for the KOVRA-T5 driver. Each run loads the driver, starts the
// printer up (UFRInit), carries out one command through the exports and lets go (UFRDone),
// printing every result code and, on failure, the driver's message. The commands are in
// Commands.cpp, the run around them in Run.cpp; here are the options.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Platform.h"
#include "Run.h"
#include "host/Library.h"
#include "host/OptionTable.h"
#include "host/SimPrinter.h"
#include "host/Text.h"

namespace ufrctl {

namespace {

// Ends at the heading "options:" because PrintUsage prints the option table straight after it.
const char kUsage[] =
    "usage: ufrctl [OPTIONS] COMMAND [ARGUMENTS]\n"
    "\n"
    "Drives a KOVRA-T5 fiscal printer through its driver, as a point-of-sale host does: each\n"
    "run loads the driver, starts the printer up (UFRInit), carries out one command and lets\n"
    "the printer go (UFRDone).\n"
    "\n"
    "options:\n";

const char kExitStatus[] =
    "\n"
    "exit status: 0 success; 1 the driver or the printer reported a failure, or the document\n"
    "did nothing; 2 usage error (nothing was sent); 3 the driver or the virtual printer could\n"
    "not be started; 130 interrupted (Ctrl-C).\n";

// What the command line gives besides the run's settings.
struct TCommandLine {
  // The option table keeps references to these fields while it parses, so the struct has to stay
  // in place until Parse returns.
  TRunSettings run;
  // Set only by the --port setter, so CheckOptions can refuse --port beside --sim in whichever
  // order the two were typed.
  bool portGiven = false;
  bool help = false;
};

// A setter that reads a whole number from lo to hi into `into`.
template <typename T>
std::function<bool(const std::string&, std::string&)> Number(const char* name, T& into, int64_t lo,
                                                             int64_t hi) {
  // The setter holds a reference to the target and the bare name pointer, so the target must
  // outlive the table and the name should be a literal. It returns true whatever the value, so a
  // bad number has to be refused inside NumberArg, which gets the name for its message.
  return [name, &into, lo, hi](const std::string& v, std::string&) {
    into = static_cast<T>(NumberArg(name, v, lo, hi));
    return true;
  };
}

std::function<bool(const std::string&, std::string&)> Text(std::string& into) {
  return [&into](const std::string& v, std::string&) {
    into = v;
    return true;
  };
}

// Parse and the help text both work from this one table, so an option added here is both accepted
// and listed. The setters write into c, which therefore must outlive the returned table.
host::TOptionTable OptionTable(TCommandLine& c) {
  using host::TOptionValue;
  TRunSettings& o = c.run;
  const auto flag = [](bool& into) {
    // The assignment is also the result: it sets the flag and hands back true, which tells the
    // parser that the option was accepted.
    return [&into](const std::string&, std::string&) { return into = true; };
  };
  const auto port = [&c](const std::string& v, std::string&) {
    c.run.port = v;
    c.portGiven = true;
    if (v.empty()) Usage("--port needs a port name, as /dev/ttyUSB0 or COM3");
    if (auto why = host::CheckPrintableText(v)) Usage("--port: the name " + *why);
    return true;
  };
  // Appends rather than assigns, so a repeated --fault adds up in the order typed. The texts are
  // checked later, in CheckOptions.
  const auto fault = [&o](const std::string& v, std::string&) {
    o.faults.push_back(v);
    return true;
  };
  // The target is optional so that a password of 0, which is in range, differs from one that was
  // not given.
  const auto passwordSetter = [](const char* name, std::optional<int32_t>& into) {
    return [name, &into](const std::string& v, std::string&) {
      into = static_cast<int32_t>(NumberArg(name, v, 0, 65535));
      return true;
    };
  };
  const std::string lib =
      std::string("the driver (default: ") + host::kDriverFileName +
      " next to ufrctl, else the\ninstalled one); its logs are written beside it";
  return host::TOptionTable(
      {
          {"--port", "PORT", TOptionValue::kRequired,
           "the printer's serial port, as /dev/ttyUSB0 or COM3", port},
          {"--sim", "", TOptionValue::kNone,
           "a virtual printer started for this run (Linux only); its paper\ntape is shown at the "
           "end",
           flag(o.sim)},
          {"--lib", "PATH", TOptionValue::kRequired, lib, Text(o.lib)},
          {"--device", "N", TOptionValue::kRequired,
           "the host's device number (default 1); it names the log files",
           Number("--device", o.device, INT32_MIN, INT32_MAX)},
          {"--log-level", "L", TOptionValue::kRequired,
           "the driver's log level, -1 to 3 (default 2; 3 adds the XML log)",
           Number("--log-level", o.logLevel, -1, 3)},
          {"--psw-report", "P", TOptionValue::kRequired,
           "report password, 0 to 65535 (X, Z and periodic reports)",
           passwordSetter("--psw-report", o.passwords.report)},
          {"--psw-cashier", "P", TOptionValue::kRequired,
           "cashier password, 0 to 65535 (sent with the cashier's name)",
           passwordSetter("--psw-cashier", o.passwords.cashier)},
          {"--vprinter", "PATH", TOptionValue::kRequired,
           "with --sim: the virtual printer program (default: vprinter next\nto ufrctl)",
           Text(o.vprinter)},
          {"--fault", "TEXT", TOptionValue::kRequired,
           "with --sim: a fault of the virtual printer; may be repeated", fault},
          {"--power-on-after", "N", TOptionValue::kRequired,
           "with --sim: at the N-th dialog switch the virtual printer on\nagain, as an operator "
           "would",
           Number("--power-on-after", o.powerOnAfter, 1, 1000000)},
          {"--help", "", TOptionValue::kNone, "this text", flag(c.help), "", false, true, "-h"},
      },
      {});
}

void PrintUsage(FILE* to) {
  // The table needs something to refer to, but nothing is parsed into it here; only its help text
  // is used.
  TCommandLine unused;
  std::fprintf(to, "%s%s", kUsage, OptionTable(unused).Usage(22).c_str());
  std::fprintf(to, "\ncommands (ufrctl help COMMAND, or COMMAND --help, shows one):\n");
  PrintCommandList(to);
  std::fprintf(to, "%s", kExitStatus);
  // The fault section is left out altogether when the host has no fault help to give.
  const std::string faults = host::TSimPrinter::FaultHelp();
  if (!faults.empty())
    std::fprintf(to, "\nfaults of the virtual printer (--fault):\n%s", faults.c_str());
}

// What the options say together.
void CheckOptions(const TCommandLine& c) {
  // These checks wait until all options are read, because options come in any order: "--fault X
  // --sim" is as good as "--sim --fault X".
  const TRunSettings& o = c.run;
  if (o.sim && c.portGiven) Usage("give either --port or --sim, not both");
  if (o.sim) {
    if (!host::TSimPrinter::Supported()) {
      Usage(
          "--sim is for Linux only: the virtual printer runs on a Linux pseudo-terminal. "
          "On Windows give the printer's port, as in --port COM3.");
    }
    // Each fault text is tried before the run starts, so a misspelled one ends as a usage error
    // and not halfway through a job.
    std::string why;
    for (const std::string& f : o.faults) {
      if (!host::TSimPrinter::CheckFault(f, why)) Usage("--fault: " + why);
    }
  } else {
    if (!o.faults.empty()) Usage("--fault is for the virtual printer: add --sim");
    // The option accepts 1 as its smallest number, so a value the user gave is true here.
    if (o.powerOnAfter) Usage("--power-on-after is for the virtual printer: add --sim");
  }
}

// Global options, up to the command; returns the index of the command.
size_t ParseOptions(const std::vector<std::string>& args, TCommandLine& c) {
  // Index 0 is the program's own name, so parsing starts at 1.
  size_t next = 1;
  std::string error;
  if (!OptionTable(c).Parse(args, 1, next, error)) Usage(error);
  // Help is answered before CheckOptions, so it works even beside options that contradict each
  // other. Main looks at c.help first and does not use the index returned here.
  if (c.help) return next - 1;
  CheckOptions(c);
  return next;
}

// "ufrctl help [COMMAND]" and "ufrctl COMMAND --help": help needs no port.
bool ShowHelp(const std::vector<std::string>& rest, const std::string& command) {
  // Only the word right after the command counts as a request for help; a later --help is left to
  // the command's own parsing.
  const bool asked =
      command == "help" || (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h"));
  if (!asked) return false;
  // The topic is empty for a bare "help", the next word for "help X", and X itself for "X --help".
  const std::string topic = command == "help" ? (rest.empty() ? "" : rest[0]) : command;
  if (topic.empty()) {
    PrintUsage(stdout);
    return true;
  }
  const TSubcommand* c = FindCommand(topic);
  // ParseCommand must throw for a name that FindCommand does not know, since c is null here and is
  // dereferenced on the next line.
  if (!c) ParseCommand(topic, {});  // the unknown command's message
  PrintCommandHelp(stdout, *c);
  return true;
}

// Everything the user typed is parsed and checked inside the try block, before Run is reached, so
// a usage error leaves the printer untouched.
int Main(const std::vector<std::string>& args) {
  TCommandLine c;
  TJob job;
  std::string command;
  try {
    const size_t at = ParseOptions(args, c);
    if (c.help) {
      PrintUsage(stdout);
      return kExitOk;
    }
    // True when the line holds nothing but the program name and options.
    if (at >= args.size()) Usage("no command given");
    command = args[at];
    // With four arguments and the command at index 2, rest holds just the last one.
    const std::vector<std::string> rest(args.begin() + static_cast<long>(at) + 1, args.end());
    // Must stay ahead of the port check, as help is given without a port.
    if (ShowHelp(rest, command)) return kExitOk;
    // The port is asked for only when the command is known; an unknown name goes on to
    // ParseCommand, so the user hears about the name and not about a port.
    if (!c.run.sim && c.run.port.empty() && FindCommand(command))
      Usage("give the printer's port (--port /dev/ttyUSB0, --port COM3) or --sim");
    job = ParseCommand(command, rest);
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "ufrctl: %s\n", e.message.c_str());
    // An error tied to one command points to that command's help, any other to the general list.
    if (!e.command.empty()) {
      std::fprintf(stderr, "(ufrctl %s --help explains the command)\n", e.command.c_str());
    } else {
      std::fprintf(stderr, "(ufrctl --help lists the options and commands)\n");
    }
    return kExitUsage;
  }
  return Run(c.run, job);
}

}  // namespace

}  // namespace ufrctl

int main(int argc, char** argv) {
  // Comes first so that the console is prepared before any message or help text is written.
  ufrctl::PrepareConsole();
  return ufrctl::Main(host::Utf8Arguments(argc, argv));
}
