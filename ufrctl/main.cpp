// ufrctl: a command-line host for the KOVRA-T5 driver. Each run loads the driver, starts the
// printer up (UFRInit), carries out one command through the exports and lets go (UFRDone),
// printing every result code and, on failure, the driver's message.
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Documents.h"
#include "Driver.h"
#include "Platform.h"
#include "Text.h"

namespace ufrctl {

namespace {

enum TExit { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitEnvironment = 3 };

constexpr size_t kMaxDocumentBytes = 16u << 20;
constexpr size_t kTextLineWidth = 30;
constexpr size_t kDisplayWidth = 20;

struct TUsageError {
  std::string message;
};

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

enum class TCall { FiscalDocument, UnfiscalPrint, CustomerDisplay, Status, Options, LastError };

struct TJob {
  TCall call = TCall::Status;
  std::string document;  // the XML sent, for the three document calls
  std::string label;     // what the output names the document by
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
    "  --lib PATH          the driver (default: %s next to ufrctl); its logs are\n"
    "                      written beside it\n"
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
    "commands:\n"
    "  status                            shift state, serial number, cash in the drawer\n"
    "  options                           driver name, version, port and option flags\n"
    "  receipt FILE                      a sale: a FiscalDocument with DocType \"Receipt\"\n"
    "  return FILE                       a return: DocType \"Return\" or \"Deletion\"\n"
    "  cash AMOUNT...                    cash in (positive) or out (negative), in hundredths\n"
    "  report x|z|articles               X report, Z report (ends the shift), by articles\n"
    "  report numbers FIRST LAST         brief report over Z report numbers\n"
    "  report dates brief|detail FROM TO report over dates, written YYYY-MM-DD\n"
    "  text FILE                         non-fiscal text from an Unfiscal document\n"
    "  text --line TEXT... [--cut] [--drawer]\n"
    "                                    non-fiscal lines; close the slip; open the drawer\n"
    "  drawer                            open the cash drawer\n"
    "  display LINE1 [LINE2]             the customer display's two lines\n"
    "  doc FILE                          any fiscal document, sent as it is\n"
    "  last-error                        the last error the printer's start-up left\n"
    "\n"
    "exit status: 0 success; 1 the driver or the printer reported a failure; 2 usage error;\n"
    "3 the driver or the virtual printer could not be started.\n";

void PrintUsage(FILE* to) {
  std::fprintf(to, kUsage, kDefaultLibraryName);
  const std::string faults = TSimulator::FaultHelp();
  if (!faults.empty())
    std::fprintf(to, "\nfaults of the virtual printer (--fault):\n%s", faults.c_str());
}

[[noreturn]] void Usage(const std::string& message) {
  throw TUsageError{message};
}

int64_t NumberArg(const std::string& what, const std::string& text, int64_t lo, int64_t hi) {
  const auto value = ParseInteger(text, lo, hi);
  if (!value) {
    Usage(what + ": '" + text + "' is not a whole number from " + std::to_string(lo) + " to " +
          std::to_string(hi));
  }
  return *value;
}

// ---- the command line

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
      Usage("unknown option '" + arg + "'");
    }
  }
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
  return i;
}

std::string ReadDocumentFile(const std::string& command, const std::string& path) {
  std::string error;
  const auto text = ReadWholeFile(path, error);
  if (!text) Usage(command + ": " + path + ": " + error);
  if (text->size() > kMaxDocumentBytes) Usage(command + ": " + path + ": too big for a document");
  // The driver reads a document up to its first NUL: the rest would go unnoticed.
  if (text->find('\0') != std::string::npos) Usage(command + ": " + path + ": holds a NUL byte");
  return *text;
}

// Reads a document file and makes sure it is the kind the command is for.
std::string CheckedDocument(const std::string& command, const std::string& path,
                            const std::string& root, const std::vector<std::string>& docTypes) {
  std::string text = ReadDocumentFile(command, path);
  if (!IsValidUtf8(text)) Usage(command + ": " + path + ": is not UTF-8 text");
  std::string error;
  const auto kind = ReadDocumentKind(text, error);
  if (!kind) Usage(command + ": " + path + ": " + error);
  if (kind->root != root) {
    Usage(command + ": " + path + ": the root element is <" + kind->root + ">, not <" + root + ">");
  }
  if (docTypes.empty()) return text;
  for (const std::string& t : docTypes) {
    if (kind->docType == t) return text;
  }
  std::string wanted;
  for (const std::string& t : docTypes) wanted += (wanted.empty() ? "\"" : " or \"") + t + "\"";
  Usage(command + ": " + path + ": its DocType is \"" + kind->docType + "\", not " + wanted +
        " (doc FILE sends any fiscal document as it is)");
}

// A text the user typed, to be printed or shown: fit for XML, and told about what the
// printer will do with it.
std::string PrintedText(const std::string& what, const std::string& text, size_t width) {
  if (auto why = CheckPrintableText(text)) Usage(what + " " + *why);
  if (PrinterLength(text) > width) {
    std::fprintf(
        stderr, "ufrctl: note: %s is longer than %zu characters; the printer takes the first %zu\n",
        what.c_str(), width, width);
  }
  return text;
}

void ExpectArgs(const std::string& command, const std::vector<std::string>& a, size_t lo, size_t hi,
                const char* form) {
  if (a.size() < lo || a.size() > hi) Usage("usage: ufrctl [OPTIONS] " + command + " " + form);
}

std::string Joined(const std::string& command, const std::vector<std::string>& args) {
  std::string out = command;
  for (const std::string& a : args) out += " " + a;
  return out;
}

std::string Lines(const char* what, size_t count) {
  return std::string(what) + ", " + std::to_string(count) + (count == 1 ? " line" : " lines");
}

TJob ParseCommand(const std::string& command, const std::vector<std::string>& a) {
  TJob job;
  if (command == "status") {
    ExpectArgs(command, a, 0, 0, "(no arguments)");
    job.call = TCall::Status;
  } else if (command == "options") {
    ExpectArgs(command, a, 0, 0, "(no arguments)");
    job.call = TCall::Options;
  } else if (command == "last-error") {
    ExpectArgs(command, a, 0, 0, "(no arguments)");
    job.call = TCall::LastError;
  } else if (command == "receipt") {
    ExpectArgs(command, a, 1, 1, "FILE");
    job = {TCall::FiscalDocument, CheckedDocument(command, a[0], "FiscalDocument", {"Receipt"}),
           a[0]};
  } else if (command == "return") {
    ExpectArgs(command, a, 1, 1, "FILE");
    job = {TCall::FiscalDocument,
           CheckedDocument(command, a[0], "FiscalDocument", {"Return", "Deletion"}), a[0]};
  } else if (command == "doc") {
    ExpectArgs(command, a, 1, 1, "FILE");
    job = {TCall::FiscalDocument, ReadDocumentFile(command, a[0]), a[0]};
  } else if (command == "cash") {
    if (a.empty())
      Usage(
          "usage: ufrctl [OPTIONS] cash AMOUNT... (hundredths: 5000 puts in 50.00, -2000 takes out "
          "20.00)");
    std::vector<int64_t> amounts;
    for (const std::string& t : a) {
      // The printer's cash commands carry the amount in 32 bits.
      const int64_t v = NumberArg("cash", t, -4294967295LL, 4294967295LL);
      if (v == 0) Usage("cash: an amount of 0 moves no money");
      amounts.push_back(v);
    }
    job = {TCall::FiscalDocument, CashXml(amounts), Joined(command, a)};
  } else if (command == "report") {
    if (a.empty())
      Usage(
          "usage: ufrctl [OPTIONS] report x|z|articles|numbers FIRST LAST|dates brief|detail FROM "
          "TO");
    const std::string& kind = a[0];
    const std::vector<std::string> rest(a.begin() + 1, a.end());
    std::string type, parameters;
    if (kind == "x" || kind == "z" || kind == "articles") {
      ExpectArgs("report " + kind, rest, 0, 0, "(no arguments)");
      type = kind == "x" ? "X" : kind == "z" ? "Z" : "ByArticul";
    } else if (kind == "numbers") {
      ExpectArgs("report numbers", rest, 2, 2, "FIRST LAST");
      const int64_t first = NumberArg("report numbers", rest[0], 0, 65535);
      const int64_t last = NumberArg("report numbers", rest[1], 0, 65535);
      type = "BriefByNumber";
      parameters = std::to_string(first) + ";" + std::to_string(last);
    } else if (kind == "dates") {
      ExpectArgs("report dates", rest, 3, 3, "brief|detail FROM TO");
      if (rest[0] != "brief" && rest[0] != "detail") {
        Usage("report dates: '" + rest[0] + "' is neither brief nor detail");
      }
      for (size_t k = 1; k <= 2; ++k) {
        if (!IsValidDate(rest[k])) {
          Usage("report dates: '" + rest[k] +
                "' is not a date written YYYY-MM-DD (years 2000 to 2099)");
        }
      }
      type = rest[0] == "brief" ? "BriefByDate" : "DetailByDate";
      parameters = rest[1] + ";" + rest[2];
    } else {
      Usage("report: unknown kind '" + kind + "' (x, z, articles, numbers, dates)");
    }
    job = {TCall::FiscalDocument, ReportXml(type, parameters), Joined(command, a)};
  } else if (command == "text") {
    if (a.empty())
      Usage("usage: ufrctl [OPTIONS] text FILE | text --line TEXT... [--cut] [--drawer]");
    if (a[0].rfind("--", 0) != 0) {
      ExpectArgs(command, a, 1, 1,
                 "FILE (--cut and --drawer go with --line; a file says them itself)");
      job = {TCall::UnfiscalPrint, CheckedDocument(command, a[0], "Unfiscal", {}), a[0]};
    } else {
      std::vector<std::string> lines;
      bool cut = false, drawer = false;
      for (size_t k = 0; k < a.size(); ++k) {
        if (a[k] == "--line") {
          if (k + 1 >= a.size()) Usage("text: --line needs a text");
          lines.push_back(
              PrintedText("text line " + std::to_string(lines.size() + 1), a[++k], kTextLineWidth));
        } else if (a[k] == "--cut") {
          cut = true;
        } else if (a[k] == "--drawer") {
          drawer = true;
        } else {
          Usage("text: unexpected '" + a[k] + "' (--line TEXT, --cut, --drawer)");
        }
      }
      if (lines.empty()) Usage("text: give at least one --line TEXT (or use the drawer command)");
      job = {TCall::UnfiscalPrint, TextXml(lines, cut, drawer), Lines("text", lines.size())};
    }
  } else if (command == "drawer") {
    ExpectArgs(command, a, 0, 0, "(no arguments)");
    job = {TCall::UnfiscalPrint, DrawerXml(), "drawer"};
  } else if (command == "display") {
    ExpectArgs(command, a, 1, 2, "LINE1 [LINE2]");
    std::vector<std::string> lines;
    for (size_t k = 0; k < a.size(); ++k) {
      lines.push_back(PrintedText("display line " + std::to_string(k + 1), a[k], kDisplayWidth));
    }
    job = {TCall::CustomerDisplay, DisplayXml(lines), Lines("display", lines.size())};
  } else {
    Usage("unknown command '" + command + "'");
  }
  return job;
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
int32_t KOVRA_STDCALL OnDialog(uintptr_t, int32_t number, int32_t, int32_t, void* record) {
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

// One line per call: its result code, and the driver's message when it is not 0.
void ShowResult(const TDriver& driver, int32_t number, const std::string& call, int32_t result) {
  const TDriver::TLastError e = driver.LastError(number);
  if (result == 0) {
    std::printf("%s = 0\n", call.c_str());
    // The call succeeded, yet a step after it may have failed (a receipt's closing payment,
    // the start-up's date and time): say so rather than hide it.
    if (e.code != 0)
      std::printf("  the driver's last error: %d: %s\n", e.code, e.messageUtf8.c_str());
  } else {
    std::printf("%s = %d: %s\n", call.c_str(), result,
                e.code == result ? e.messageUtf8.c_str() : "");
  }
  std::fflush(stdout);
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

int ShowStatus(const TDriver& driver, int32_t number) {
  constexpr uint32_t kWantDrawerCash = 0x8000;
  // Filled beforehand so that the fields the driver did not write can be told apart.
  uint8_t record[128];
  std::memset(record, 0xFF, sizeof record);
  const int32_t result = driver.GetStatus(number, record, kWantDrawerCash);
  ShowResult(driver, number, "UFRGetStatus(" + std::to_string(number) + ", flags 00008000)",
             result);
  static const char* const kShift[] = {"closed", "open",
                                       "open, and longer than allowed: a Z report is due"};
  if (record[12] <= 2) std::printf("  shift:          %s\n", kShift[record[12]]);
  if (record[13] <= 35) {
    const std::string serial(reinterpret_cast<const char*>(record + 14), record[13]);
    std::printf("  serial number:  %s\n", Quoted(TrimRight(Cp1251ToUtf8(serial))).c_str());
  }
  int64_t cash;
  std::memcpy(&cash, record + 67, 8);
  if (cash >= 0) std::printf("  cash in drawer: %s\n", FormatMoney(cash).c_str());
  std::fflush(stdout);
  return result == 0 ? kExitOk : kExitFailed;
}

int ShowOptions(const TDriver& driver, int32_t number) {
  uint8_t options[8] = {};
  uint8_t name[256] = {}, version[256] = {}, port[256] = {};
  const int32_t result = driver.GetOptions(number, options, name, 255, version, 255, port, 255);
  ShowResult(driver, number, "UFRGetOptions(" + std::to_string(number) + ")", result);
  const auto text = [](const uint8_t* s) {
    return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
  };
  uint32_t low, high;
  std::memcpy(&low, options, 4);
  std::memcpy(&high, options + 4, 4);
  char flags[32];
  std::snprintf(flags, sizeof flags, "%08X%08X", high, low);
  std::printf("  driver:   %s\n", text(name).c_str());
  std::printf("  version:  %s\n", text(version).c_str());
  std::printf("  port:     %s\n", text(port).c_str());
  std::printf("  options:  %s (hex)\n", flags);
  std::printf("UFRMaxProtocolSupported() = %d\n", driver.MaxProtocolSupported());
  std::fflush(stdout);
  return result == 0 ? kExitOk : kExitFailed;
}

int RunJob(const TDriver& driver, int32_t number, const TJob& job) {
  const std::string n = std::to_string(number);
  int32_t result = 0;
  switch (job.call) {
    case TCall::Status: return ShowStatus(driver, number);
    case TCall::Options: return ShowOptions(driver, number);
    case TCall::LastError: {
      const TDriver::TLastError e = driver.LastError(number);
      std::printf("UFRGetLastLogicError(%d) = %d%s%s\n", number, e.code,
                  e.messageUtf8.empty() ? "" : ": ", e.messageUtf8.c_str());
      std::fflush(stdout);
      return e.code == 0 ? kExitOk : kExitFailed;
    }
    case TCall::FiscalDocument: {
      int32_t unused = -1;
      result = driver.FiscalDocument(number, job.document.c_str(), 0, &unused);
      ShowResult(driver, number, "UFRFiscalDocument(" + n + ", " + job.label + ")", result);
      break;
    }
    case TCall::UnfiscalPrint:
      result = driver.UnfiscalPrint(number, job.document.c_str(), 0);
      ShowResult(driver, number, "UFRUnfiscalPrint(" + n + ", " + job.label + ")", result);
      break;
    case TCall::CustomerDisplay:
      result = driver.CustomerDisplay(number, job.document.c_str(), 0);
      ShowResult(driver, number, "UFRCustomerDisplay(" + n + ", " + job.label + ")", result);
      break;
  }
  return result == 0 ? kExitOk : kExitFailed;
}

void ShowInitHint(int32_t result) {
  if (result == 1) {
    std::printf(
        "  is the port name right, the printer connected, and no other program using the port?\n");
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
      std::printf("customer display: %s / %s\n", Quoted(state["display0"]).c_str(),
                  Quoted(state["display1"]).c_str());
    }
  }
  std::fflush(stdout);
}

int Run(const TOptions& o, const TJob& job) {
  const std::string libPath =
      AbsolutePath(o.lib.empty() ? ExecutableDir() + "/" + kDefaultLibraryName : o.lib);
  if (!FileExists(libPath)) {
    std::fprintf(stderr, "ufrctl: no driver at %s: build it, or give --lib PATH\n",
                 libPath.c_str());
    return kExitEnvironment;
  }
  TDriver driver;
  std::string error;
  if (!driver.Load(libPath, error)) {
    std::fprintf(stderr, "ufrctl: cannot load %s: %s\n", libPath.c_str(), error.c_str());
    return kExitEnvironment;
  }
  Say("driver:  %s\n", libPath);

  TSimulator sim;
  std::string port = o.port;
  if (o.sim) {
    InstallInterruptHandler(&sim);
    const std::string program =
        o.vprinter.empty() ? ExecutableDir() + "/vprinter" : AbsolutePath(o.vprinter);
    if (!sim.Start(program, o.faults, error)) {
      std::fprintf(stderr, "ufrctl: %s\n", error.c_str());
      return kExitEnvironment;
    }
    port = sim.Device();
    std::string faults;
    for (const std::string& f : o.faults) faults += " " + f;
    Say("printer: virtual, on %s", port);
    Say("%s\n", faults.empty() ? std::string() : ", with the faults" + faults);
    gDialog.simulator = &sim;
    gDialog.powerOnAfter = o.powerOnAfter;
  } else {
    Say("printer: on %s\n", port);
  }

  const std::string parameters = ParametersXml(port, o.logLevel, o.passwords);
  const int32_t init =
      driver.Init(o.device, parameters.c_str(), reinterpret_cast<void*>(&OnDialog), 0);
  ShowResult(driver, o.device, "UFRInit(" + std::to_string(o.device) + ")", init);
  int status = kExitFailed;
  if (init == 0) {
    status = RunJob(driver, o.device, job);
  } else {
    ShowInitHint(init);
  }
  driver.Done(o.device);

  if (o.sim) {
    sim.Stop();
    gDialog.simulator = nullptr;
    ShowTape(sim);
  }
  const TLogFiles logs = LogFilesOf(libPath, o.device);
  if (o.logLevel < 0) {
    std::printf("logs:    none at --log-level -1\n");
  } else {
    std::printf("logs:    %s\n", logs.text.c_str());
    std::printf("         %s (%s)\n", logs.xml.c_str(),
                o.logLevel >= 3 ? "the documents sent" : "written at --log-level 3");
  }
  std::fflush(stdout);
  return status;
}

int Main(const std::vector<std::string>& args) {
  TOptions o;
  TJob job;
  try {
    bool help = false;
    const size_t at = ParseOptions(args, o, help);
    if (help) {
      PrintUsage(stdout);
      return kExitOk;
    }
    if (at >= args.size()) Usage("no command given");
    if (!o.sim && o.port.empty())
      Usage("give the printer's port (--port /dev/ttyUSB0, --port COM3) or --sim");
    job = ParseCommand(
        args[at], std::vector<std::string>(args.begin() + static_cast<long>(at) + 1, args.end()));
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "ufrctl: %s\n(ufrctl --help lists the options and commands)\n",
                 e.message.c_str());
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
