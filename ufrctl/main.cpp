// ufrctl: a command-line host for the KOVRA-T5 driver. Each run loads the driver, starts the
// printer up (UFRInit), carries out one command through the exports and lets go (UFRDone),
// printing every result code and, on failure, the driver's message. The commands are in
// Commands.cpp; here are the options and the run around the command.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Commands.h"
#include "Documents.h"
#include "Driver.h"
#include "Platform.h"
#include "Text.h"

namespace ufrctl {

namespace {

struct TOptions {
  std::string lib;
  std::string port;
  bool sim = false;
  std::string vprinter;
  std::vector<std::string> faults;
  int powerOnAfter = 0;
  int32_t device = 1;
  int logLevel = 2;
  TPasswords passwords;
};

const char kUsage[] =
    "usage: ufrctl [OPTIONS] COMMAND [ARGUMENTS]\n"
    "\n"
    "Drives a KOVRA-T5 fiscal printer through its driver, as a point-of-sale host does: each\n"
    "run loads the driver, starts the printer up (UFRInit), carries out one command and lets\n"
    "the printer go (UFRDone).\n"
    "\n"
    "options:\n"
    "  --port PORT         the printer's serial port, as /dev/ttyUSB0 or COM3\n"
    "  --sim               a virtual printer started for this run (Linux only); its paper\n"
    "                      tape is shown at the end\n"
    "  --lib PATH          the driver (default: %s next to ufrctl, else the\n"
    "                      installed one); its logs are written beside it\n"
    "  --device N          the host's device number (default 1); it names the log files\n"
    "  --log-level L       the driver's log level, -1 to 3 (default 2; 3 adds the XML log)\n"
    "  --psw-report P      report password, 0 to 65535 (X, Z and periodic reports)\n"
    "  --psw-cashier P     cashier password, 0 to 65535 (sent with the cashier's name)\n"
    "  --vprinter PATH     with --sim: the virtual printer program (default: vprinter next\n"
    "                      to ufrctl)\n"
    "  --fault TEXT        with --sim: a fault of the virtual printer; may be repeated\n"
    "  --power-on-after N  with --sim: at the N-th dialog switch the virtual printer on\n"
    "                      again, as an operator would\n"
    "  --help              this text\n"
    "\n"
    "commands (ufrctl help COMMAND, or COMMAND --help, shows one):\n";

const char kExitStatus[] =
    "\n"
    "exit status: 0 success; 1 the driver or the printer reported a failure, or the document\n"
    "did nothing; 2 usage error (nothing was sent); 3 the driver or the virtual printer could\n"
    "not be started; 130 interrupted (Ctrl-C).\n";

void PrintUsage(FILE* to) {
  std::fprintf(to, kUsage, kDefaultLibraryName);
  PrintCommandList(to);
  std::fprintf(to, "%s", kExitStatus);
  const std::string faults = TSimulator::FaultHelp();
  if (!faults.empty())
    std::fprintf(to, "\nfaults of the virtual printer (--fault):\n%s", faults.c_str());
}

const std::vector<std::string> kOptionNames = {
    "--port",        "--sim",      "--lib",   "--device",         "--log-level", "--psw-report",
    "--psw-cashier", "--vprinter", "--fault", "--power-on-after", "--help"};

[[noreturn]] void UnknownOption(const std::string& arg) {
  const std::string near = Nearest(arg, kOptionNames);
  Usage("unknown option '" + arg + "'" + (near.empty() ? "" : "; did you mean '" + near + "'?"));
}

// What the options say together.
void CheckOptions(const TOptions& o, bool portGiven) {
  if (o.sim && portGiven) Usage("give either --port or --sim, not both");
  if (o.sim) {
    std::string why;
    if (!TSimulator::Supported(why)) Usage(why);
    for (const std::string& f : o.faults) {
      if (!TSimulator::CheckFault(f, why)) Usage("--fault: " + why);
    }
  } else {
    if (!o.faults.empty()) Usage("--fault is for the virtual printer: add --sim");
    if (o.powerOnAfter) Usage("--power-on-after is for the virtual printer: add --sim");
  }
}

// Global options, up to the command; returns the index of the command.
size_t ParseOptions(const std::vector<std::string>& args, TOptions& o, bool& help) {
  size_t i = 1;
  bool portGiven = false;
  for (; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
      return i;
    }
    if (arg.empty() || arg[0] != '-') break;
    std::string value;
    bool inlineValue = false;
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      inlineValue = true;
    }
    const auto take = [&]() -> std::string {
      if (inlineValue) return value;
      if (i + 1 >= args.size()) Usage(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--sim") {
      if (inlineValue) Usage("--sim takes no value");
      o.sim = true;
    } else if (arg == "--port") {
      o.port = take();
      portGiven = true;
      if (o.port.empty()) Usage("--port needs a port name, as /dev/ttyUSB0 or COM3");
      if (auto why = CheckPrintableText(o.port)) Usage("--port: the name " + *why);
    } else if (arg == "--lib") {
      o.lib = take();
    } else if (arg == "--vprinter") {
      o.vprinter = take();
    } else if (arg == "--fault") {
      o.faults.push_back(take());
    } else if (arg == "--power-on-after") {
      o.powerOnAfter = static_cast<int>(NumberArg(arg, take(), 1, 1000000));
    } else if (arg == "--device") {
      o.device = static_cast<int32_t>(NumberArg(arg, take(), INT32_MIN, INT32_MAX));
    } else if (arg == "--log-level") {
      o.logLevel = static_cast<int>(NumberArg(arg, take(), -1, 3));
    } else if (arg == "--psw-report") {
      o.passwords.report = static_cast<int32_t>(NumberArg(arg, take(), 0, 65535));
    } else if (arg == "--psw-cashier") {
      o.passwords.cashier = static_cast<int32_t>(NumberArg(arg, take(), 0, 65535));
    } else {
      UnknownOption(arg);
    }
  }
  CheckOptions(o, portGiven);
  return i;
}

// ---- running

struct TDialogContext {
  TSimulator* simulator = nullptr;
  int powerOnAfter = 0;
  int attempts = 0;
};
TDialogContext gDialog;

// The driver calls this after every failed attempt to reach the printer; it goes on trying
// as soon as we return.
int32_t KOVRAT5_CALL OnDialog(uintptr_t, int32_t number, int32_t, int32_t, void* record) {
  ++gDialog.attempts;
  std::string message;
  if (record) {
    // The record's text: a length byte at offset 4, then code page 1251.
    const auto* bytes = static_cast<const uint8_t*>(record);
    message = Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes + 5), bytes[4]));
  }
  std::fprintf(stderr,
               "ufrctl: printer %d: %s (attempt %d; the driver keeps trying, Ctrl-C stops)\n",
               number, message.c_str(), gDialog.attempts);
  if (gDialog.simulator && gDialog.attempts == gDialog.powerOnAfter) {
    std::string answer;
    const bool ok = gDialog.simulator->Control("power-on", answer);
    std::fprintf(stderr, "ufrctl: switching the virtual printer on again%s\n", ok ? "" : " failed");
  }
  std::fflush(stderr);
  return 1;
}

void Say(const char* format, const std::string& a) {
  std::printf(format, a.c_str());
  std::fflush(stdout);
}

void ShowInitHint(int32_t result, const std::string& port) {
  if (result == 1) {
    const std::string problem = PortProblem(port);
    if (problem.empty()) {
      std::printf(
          "  is the port name right, the printer connected, and no other program using the "
          "port?\n");
    } else {
      std::printf("  %s: %s\n", port.c_str(), problem.c_str());
    }
  } else if (result == 302) {
    std::printf(
        "  the parameters ufrctl built were refused; run with --log-level 1 and see the log\n");
  }
}

std::map<std::string, std::string> ReadState(const std::string& text) {
  std::map<std::string, std::string> state;
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    const std::string line = text.substr(from, to - from);
    if (const size_t eq = line.find('='); eq != std::string::npos)
      state[line.substr(0, eq)] = line.substr(eq + 1);
    from = to + 1;
  }
  return state;
}

void ShowTape(const TSimulator& sim) {
  const std::string tape = sim.Tape();
  if (tape.empty()) {
    std::printf("---- paper tape: nothing printed ----\n");
  } else {
    std::printf("---- paper tape ----\n%s%s---- end of tape ----\n", tape.c_str(),
                tape.back() == '\n' ? "" : "\n");
  }
  // What leaves no trace on paper: the display, the drawer.
  auto state = ReadState(sim.State());
  if (!state.empty()) {
    std::printf(
        "virtual printer: shift %s, receipt %s, cash in drawer %s, drawer opened %s time(s)\n",
        state["shift"].c_str(), state["receipt"].c_str(), state["drawer_cash"].c_str(),
        state["drawer_openings"].c_str());
    if (!state["display0"].empty() || !state["display1"].empty()) {
      std::printf("customer display: %s / %s\n", ("\"" + state["display0"] + "\"").c_str(),
                  ("\"" + state["display1"] + "\"").c_str());
    }
  }
  std::fflush(stdout);
}

// The driver next to ufrctl (else the installed one) or the one given; false with the reason
// on stderr.
bool LoadDriver(const TOptions& o, TDriver& driver, std::string& libPath) {
  libPath = AbsolutePath(o.lib.empty() ? ExecutableDir() + "/" + kDefaultLibraryName : o.lib);
  if (o.lib.empty() && !FileExists(libPath) && *kInstalledLibrary)
    libPath = AbsolutePath(ExecutableDir() + "/" + kInstalledLibrary);
  if (!FileExists(libPath)) {
    std::fprintf(stderr, "ufrctl: no driver at %s: build it, or give --lib PATH\n",
                 libPath.c_str());
    return false;
  }
  std::string error;
  if (!driver.Load(libPath, error)) {
    std::fprintf(stderr, "ufrctl: cannot load %s: %s\n", libPath.c_str(), error.c_str());
    return false;
  }
  Say("driver:  %s\n", libPath);
  return true;
}

// The port to use: the one given, or a virtual printer's started now.
bool ChoosePort(const TOptions& o, TSimulator& sim, std::string& port) {
  if (!o.sim) {
    port = o.port;
    Say("printer: on %s\n", port);
    return true;
  }
  const std::string program =
      o.vprinter.empty() ? ExecutableDir() + "/vprinter" : AbsolutePath(o.vprinter);
  std::string error;
  if (!sim.Start(program, o.faults, error)) {
    std::fprintf(stderr, "ufrctl: %s\n", error.c_str());
    return false;
  }
  port = sim.Device();
  std::string faults;
  for (const std::string& f : o.faults) faults += " " + f;
  Say("printer: virtual, on %s", port);
  Say("%s\n", faults.empty() ? std::string() : ", with the faults" + faults);
  gDialog.simulator = &sim;
  gDialog.powerOnAfter = o.powerOnAfter;
  return true;
}

// UFRInit, the command, UFRDone; the exit status.
int StartAndRun(const TDriver& driver, const TOptions& o, const std::string& port,
                const TJob& job) {
  const std::string parameters = ParametersXml(port, o.logLevel, o.passwords);
  const std::string init = "UFRInit(" + std::to_string(o.device) + ")";
  SetInterruptNote("ufrctl: interrupted (Ctrl-C) during " + init +
                   ", the printer's start-up.\nNo document had been sent. A document left open "
                   "from before is annulled at the next start-up.\n");
  const int32_t initResult = driver.Init(o.device, parameters.c_str(), &OnDialog, 0);
  SetInterruptNote({});
  ShowResult(driver, o.device, init, initResult);
  int status = kExitFailed;
  if (initResult == 0) {
    status = job.run(driver, o.device, job);
  } else {
    ShowInitHint(initResult, port);
  }
  driver.Done(o.device);
  return status;
}

void ShowLogs(const TOptions& o, const std::string& libPath) {
  const TLogFiles logs = LogFilesOf(libPath, o.device);
  if (o.logLevel < 0) {
    std::printf("logs:    none at --log-level -1\n");
  } else {
    std::printf("logs:    %s\n", logs.text.c_str());
    std::printf("         %s (%s)\n", logs.xml.c_str(),
                o.logLevel >= 3 ? "the documents sent" : "written at --log-level 3");
  }
  std::fflush(stdout);
}

int Run(const TOptions& o, const TJob& job) {
  TDriver driver;
  std::string libPath;
  if (!LoadDriver(o, driver, libPath)) return kExitEnvironment;
  TSimulator sim;
  InstallInterruptHandler(&sim);
  std::string port;
  if (!ChoosePort(o, sim, port)) return kExitEnvironment;
  const int status = StartAndRun(driver, o, port, job);
  if (o.sim) {
    sim.Stop();
    gDialog.simulator = nullptr;
    ShowTape(sim);
  }
  ShowLogs(o, libPath);
  return status;
}

// "ufrctl help [COMMAND]" and "ufrctl COMMAND --help": help needs no port.
bool ShowHelp(const std::vector<std::string>& rest, const std::string& command) {
  const bool asked =
      command == "help" || (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h"));
  if (!asked) return false;
  const std::string topic = command == "help" ? (rest.empty() ? "" : rest[0]) : command;
  if (topic.empty()) {
    PrintUsage(stdout);
    return true;
  }
  const TCommand* c = FindCommand(topic);
  if (!c) ParseCommand(topic, {});  // the unknown command's message
  PrintCommandHelp(stdout, *c);
  return true;
}

int Main(const std::vector<std::string>& args) {
  TOptions o;
  TJob job;
  std::string command;
  try {
    bool help = false;
    const size_t at = ParseOptions(args, o, help);
    if (help) {
      PrintUsage(stdout);
      return kExitOk;
    }
    if (at >= args.size()) Usage("no command given");
    command = args[at];
    const std::vector<std::string> rest(args.begin() + static_cast<long>(at) + 1, args.end());
    if (ShowHelp(rest, command)) return kExitOk;
    if (!o.sim && o.port.empty() && FindCommand(command))
      Usage("give the printer's port (--port /dev/ttyUSB0, --port COM3) or --sim");
    job = ParseCommand(command, rest);
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "ufrctl: %s\n", e.message.c_str());
    if (!e.command.empty()) {
      std::fprintf(stderr, "(ufrctl %s --help explains the command)\n", e.command.c_str());
    } else {
      std::fprintf(stderr, "(ufrctl --help lists the options and commands)\n");
    }
    return kExitUsage;
  }
  return Run(o, job);
}

}  // namespace

}  // namespace ufrctl

int main(int argc, char** argv) {
  ufrctl::PrepareConsole();
  return ufrctl::Main(ufrctl::Utf8Arguments(argc, argv));
}
