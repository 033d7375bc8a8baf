/*
 * Carries out one run: loads the driver, settles on a real port or starts a virtual printer,
 * starts the device up, hands over to the job's runner, then shows the tape and where the logs
 * are. Run fixes the order, and each step needs what the one before it produced: the library's
 * path, the port, the status. The driver calls back into OnDialog during failed attempts, which
 * finds the virtual printer through the global gDialog. Around the start-up and while a virtual
 * printer is running, the interrupt note and WatchSimulator keep the interrupt handler informed.
 */
#include "Run.h"

#include <cstdio>
#include <map>

#include "Platform.h"
#include "Runners.h"
#include "host/Library.h"

namespace ufrctl {

namespace {

// Where the driver writes its logs: beside itself, named after its file and the device number.
struct TLogFiles {
  std::string text;
  std::string xml;
};

TLogFiles LogFilesOf(const std::string& libraryPath, int32_t number) {
  const host::TDriverLogNames names = host::DriverLogNames(libraryPath, number);
  return {names.text, names.xml};
}

// What OnDialog works from. The simulator is set only while a virtual printer is in use, and
// attempts counts over the whole run.
struct TDialogContext {
  host::TSimPrinter* simulator = nullptr;
  int powerOnAfter = 0;
  int attempts = 0;
};
TDialogContext gDialog;

// The driver calls this after every failed attempt to reach the printer; it goes on trying
// as soon as we return.
int32_t KOVRAT5_CALL OnDialog(uintptr_t, int32_t number, int32_t, int32_t, void* record) {
  // Counted before the comparison below, so the first failure is attempt 1 and a powerOnAfter of 0
  // never matches. With powerOnAfter 3 the third failure switches the printer on, once, and the
  // driver's next attempt can find it.
  ++gDialog.attempts;
  std::string message;
  if (record) {
    message = host::DialogMessage(record);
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

// The format must hold exactly one %s. Flushed at once, since an interrupt ends the process
// without writing out what stdio still holds.
void Say(const char* format, const std::string& a) {
  std::printf(format, a.c_str());
  std::fflush(stdout);
}

// Adds advice for the two results that ufrctl can say more about; for others the line from
// ShowResult has to do.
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

// Reads key=value lines. The split is at the first '=', so a value may hold more of them; a line
// without one is skipped, a repeated key keeps its last value, and the last line needs no line
// break.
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

void ShowTape(const host::TSimPrinter& sim) {
  const std::string tape = sim.Tape();
  if (tape.empty()) {
    std::printf("---- paper tape: nothing printed ----\n");
  } else {
    // A tape that does not end in a line break gets one, so that the closing mark stands on its
    // own line.
    std::printf("---- paper tape ----\n%s%s---- end of tape ----\n", tape.c_str(),
                tape.back() == '\n' ? "" : "\n");
  }
  // What leaves no trace on paper: the display, the drawer.
  auto state = ReadState(sim.State());
  if (!state.empty()) {
    // A key the printer did not report reads as an empty string here, because operator[] adds it
    // to the local map.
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
bool LoadDriver(const TRunSettings& o, TDriver& driver, std::string& libPath) {
  // Kept in libPath for the caller too: the log names and the advice in ShowLogs are derived from
  // this path.
  libPath = AbsolutePath(host::DriverPath(o.lib));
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
bool ChoosePort(const TRunSettings& o, host::TSimPrinter& sim, std::string& port) {
  if (!o.sim) {
    port = o.port;
    Say("printer: on %s\n", port);
    return true;
  }
  const std::string program =
      o.vprinter.empty() ? host::ExecutableDir() + "/vprinter" : AbsolutePath(o.vprinter);
  std::vector<std::string> args;
  // Each fault becomes a pair of arguments: faults a and b give --fault a --fault b.
  for (const std::string& f : o.faults) args.insert(args.end(), {"--fault", f});
  std::string error;
  if (!sim.Start(program, args, {}, error)) {
    if (!host::TSimPrinter::Runnable(program)) error += " (build it, or give --vprinter PATH)";
    std::fprintf(stderr, "ufrctl: %s\n", error.c_str());
    return false;
  }
  // From here on an interrupt also stops the virtual printer and shows its tape.
  WatchSimulator(&sim);
  port = sim.Device();
  std::string faults;
  for (const std::string& f : o.faults) faults += " " + f;
  Say("printer: virtual, on %s", port);
  Say("%s\n", faults.empty() ? std::string() : ", with the faults" + faults);
  // Must be in place before UFRInit, during which the driver may already call OnDialog.
  gDialog.simulator = &sim;
  gDialog.powerOnAfter = o.powerOnAfter;
  return true;
}

// UFRInit, the command, UFRDone; the exit status.
int StartAndRun(const TDriver& driver, const TRunSettings& o, const std::string& port,
                const TJob& job) {
  const std::string parameters = host::ParametersXml(port, o.logLevel, o.passwords);
  const std::string init = "UFRInit(" + std::to_string(o.device) + ")";
  SetInterruptNote("ufrctl: interrupted (Ctrl-C) during " + init +
                   ", the printer's start-up.\nNo document had been sent. A document left open "
                   "from before is annulled at the next start-up.\n");
  const int32_t initResult = driver.Init(o.device, parameters.c_str(), &OnDialog, 0);
  SetInterruptNote({});
  ShowResult(driver, o.device, init, initResult);
  // Stays so when the start-up fails: the command is then not run at all.
  int status = kExitFailed;
  if (initResult == 0) {
    status = job.run(driver, o.device, job);
  } else {
    ShowInitHint(initResult, port);
  }
  // Called whether or not the start-up and the command succeeded.
  driver.Done(o.device);
  return status;
}

// Where the logs of this run are, as the driver named them; when it could not write them (a
// folder this user may not write to, as /usr/lib), that, and how to get them.
void ShowLogs(const TRunSettings& o, const std::string& libPath,
              const std::optional<TFileStamp>& before) {
  // Judges by the text log alone: it counts as written when it exists now and its stamp differs
  // from the one taken before the start-up. A log that is new differs from no stamp at all; one
  // that grew from 1200 to 1500 bytes differs in size.
  const TLogFiles logs = LogFilesOf(libPath, o.device);
  if (o.logLevel < 0) {
    std::printf("logs:    none at --log-level -1\n");
  } else if (const auto after = FileStampOf(logs.text); after && after != before) {
    std::printf("logs:    %s\n", logs.text.c_str());
    std::printf("         %s (%s)\n", logs.xml.c_str(),
                o.logLevel >= 3 ? "the documents sent" : "written at --log-level 3");
  } else if (o.logLevel == 0) {
    std::printf("logs:    %s: nothing written (at --log-level 0 only failures are)\n",
                logs.text.c_str());
  } else {
    // Splits the path for the advice: /usr/lib/libkovrat5.so gives the folder /usr/lib and the
    // file libkovrat5.so. The separator is taken from the path itself, so the advice suits either
    // system.
    const size_t slash = libPath.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : libPath.substr(0, slash);
    const std::string file = libPath.substr(slash == std::string::npos ? 0 : slash + 1);
    const char separator = slash == std::string::npos ? '/' : libPath[slash];
    std::printf(
        "logs:    none written: the driver writes them beside itself, as %s,\n"
        "         and could not (may this user write to %s?); for logs, copy %s into a\n"
        "         folder you may write to and load the copy: --lib FOLDER%c%s\n",
        logs.text.c_str(), folder.c_str(), file.c_str(), separator, file.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int Run(const TRunSettings& o, const TJob& job) {
  TDriver driver;
  std::string libPath;
  if (!LoadDriver(o, driver, libPath)) return kExitEnvironment;
  // Taken before UFRInit, so that ShowLogs can tell this run's writing from an older log.
  const auto logBefore = FileStampOf(LogFilesOf(libPath, o.device).text);
  host::TSimPrinter sim;
  // Installed before the virtual printer is started, so that the handler is ready when
  // WatchSimulator names it.
  InstallInterruptHandler();
  std::string port;
  if (!ChoosePort(o, sim, port)) return kExitEnvironment;
  const int status = StartAndRun(driver, o, port, job);
  if (o.sim) {
    // Before Stop: otherwise an interrupt could signal a process that has already ended, and show
    // the tape a second time.
    WatchSimulator(nullptr);
    sim.Stop();
    // gDialog outlives the local sim, so its pointer must not stay behind.
    gDialog.simulator = nullptr;
    // After Stop, so that the tape holds all that was printed.
    ShowTape(sim);
  }
  ShowLogs(o, libPath, logBefore);
  return status;
}

}  // namespace ufrctl
