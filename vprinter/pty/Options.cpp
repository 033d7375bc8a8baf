/*
 * Turns the command line into a TVPrinterOptions and that into the printer's configuration.
 * ParseOptions walks the arguments and has TakeArgument look each one up in a static table, whose
 * entry checks the value and stores it; Usage prints the same table, so parsing and help cannot
 * drift apart. Errors travel up as strings, empty for success, and are printed in ParseOptions
 * alone. PrinterConfig relies on the checks made while parsing, so it should be given options that
 * came through ParseOptions.
 */
#include "Options.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "vprinter/core/TFault.h"

namespace vp {

namespace {

// Empty when the value was taken, else why not.
using TApply = std::function<std::string(TVPrinterOptions&, const std::string&)>;

// A null value decides both how the argument is parsed and how the help line looks. For a flag,
// apply is called with an empty string.
struct TOptionEntry {
  const char* name;
  const char* value;  // null for a flag
  const char* help;
  TApply apply;
};

// Accepts the whole text or nothing, and leaves value untouched on failure, so an option keeps
// what it had before.
bool ParseLong(const std::string& text, long lo, long hi, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 reads prefixes: "0x1F" is 31 and "010" is 8, not 10. errno is cleared first because
  // strtol sets it on overflow but does not reset it on success, and *end is non-zero when
  // something follows the digits, as in "12ms".
  const long v = std::strtol(text.c_str(), &end, 0);
  if (errno || *end || v < lo || v > hi) return false;
  value = v;
  return true;
}

TApply Text(std::string TVPrinterOptions::*field) {
  return [field](TVPrinterOptions& o, const std::string& v) {
    o.*field = v;
    return std::string();
  };
}

TApply Flag(bool TVPrinterOptions::*field) {
  return [field](TVPrinterOptions& o, const std::string&) {
    o.*field = true;
    return std::string();
  };
}

// The lambda copies the field pointer and both limits, since it lives on in the table after this
// call has returned. The limits are inclusive.
TApply Number(long TVPrinterOptions::*field, long lo, long hi) {
  return [=](TVPrinterOptions& o, const std::string& v) {
    if (ParseLong(v, lo, hi, o.*field)) return std::string();
    return "'" + v + "' is not a number from " + std::to_string(lo) + " to " + std::to_string(hi);
  };
}

// The parse here only checks the text, so that a bad fault stops the command line; what is kept is
// the text itself, in the order given.
std::string AddFault(TVPrinterOptions& o, const std::string& text) {
  std::string error;
  if (!ParseFault(text, &error)) return error;
  o.faults.push_back(text);
  return {};
}

// Only a date that parses is stored. PrinterConfig parses it again and dereferences the result
// without a test, so this check must stay.
std::string SetDate(TVPrinterOptions& o, const std::string& text) {
  if (!ParseDateTime(text)) return "'" + text + "' is not YYYY-MM-DD[ hh:mm[:ss]]";
  o.date = text;
  return {};
}

// The separate flag tells an empty serial given as "--serial=" from no serial at all.
std::string SetSerial(TVPrinterOptions& o, const std::string& text) {
  o.serial = text;
  o.serialGiven = true;
  return {};
}

using O = TVPrinterOptions;

// Built on the first call and constant after that, so the pointers FindOption hands out stay valid
// until the process ends.
const std::vector<TOptionEntry>& OptionTable() {
  static const std::vector<TOptionEntry> table = {
      {"--link", "PATH", "also make PATH a symlink to the pty slave", Text(&O::link)},
      {"--baud", "N", "pace the output at N baud, 10 bits a byte (default: no pacing)",
       Number(&O::baud, 0, 4000000)},
      {"--fault", "TEXT", "inject a fault; may be repeated (syntax below)", AddFault},
      {"--control", "PATH",
       "Unix socket taking control lines: fault texts, power-off,\n"
       "                        power-on, paper-out, paper-in, clear-faults, faults, state,\n"
       "                        emit HEX... (bytes on the line at once: noise),\n"
       "                        unplug [MS], replug (the pty gone and made again)",
       Text(&O::control)},
      {"--tape", "PATH", "write the paper tape there as UTF-8 ('-' for stdout)", Text(&O::tape)},
      {"--events", "PATH", "append tape lines, display changes and drawer openings there",
       Text(&O::events)},
      {"--state", "PATH",
       "keep the printer's state there: read back at start, written\n"
       "                        after every change and on exit",
       Text(&O::state)},
      {"--detach", nullptr,
       "once ready, print the pty and go on in the background; the\n"
       "                        command returns only when the link and socket exist",
       Flag(&O::detach)},
      {"--pid-file", "PATH", "write the printer's process id there (removed on exit)",
       Text(&O::pidFile)},
      {"--serial", "TEXT", "serial number (19 characters)", SetSerial},
      {"--date", "'YYYY-MM-DD hh:mm:ss'", "the printer's clock (default: local time)", SetDate},
      {"--buffered", nullptr, "start in buffered receipt mode", Flag(&O::buffered)},
      {"--receipt-open", nullptr, "start with a sale receipt open", Flag(&O::receiptOpen)},
      {"--nonfiscal-open", nullptr, "start with a non-fiscal document open",
       Flag(&O::nonFiscalOpen)},
      {"--shift-open", nullptr, "start with a shift open", Flag(&O::shiftOpen)},
      {"--not-fiscalised", nullptr, "a printer not yet fiscalised", Flag(&O::notFiscalised)},
      {"--no-display", nullptr, "no customer display connected", Flag(&O::noDisplay)},
      {"--psw-report", "N", "report password, 0..65535 (default 0)",
       Number(&O::pswReport, 0, 65535)},
      {"--psw-cashier", "N", "cashier password, 0..65535 (default 0)",
       Number(&O::pswCashier, 0, 65535)},
      {"--ack-delay", "MS", "delay before ACK (default 0)", Number(&O::ackDelay, 0, 600000)},
      {"--reply-delay", "MS", "delay before the reply (default 0)",
       Number(&O::replyDelay, 0, 600000)},
      {"--syn-interval", "MS", "time between SYN bytes (default 100)",
       Number(&O::synInterval, 1, 600000)},
      {"--print-ms", "MS", "printing time per tape line, sent as SYN (default 0)",
       Number(&O::printMs, 0, 600000)},
      {"--verbose", nullptr, "log the link traffic to stderr", Flag(&O::verbose)},
      {"--help", nullptr, "this text", Flag(&O::help)},
  };
  return table;
}

const TOptionEntry* FindOption(const std::string& name) {
  for (const TOptionEntry& s : OptionTable()) {
    if (name == s.name) return &s;
  }
  // The second lookup finds its row in the table, so the recursion goes one level deep.
  return name == "-h" ? FindOption("--help") : nullptr;
}

// One argument (and its value, if it takes one) at argv[i]; i moves past what it used. Empty
// when it was taken, else why not.
std::string TakeArgument(int argc, char** argv, int& i, TVPrinterOptions& o) {
  std::string arg = argv[i];
  std::string value;
  bool inlineValue = false;
  // Splits at the first equals sign, and only for arguments starting with two dashes: "--tape=a=b"
  // gives the name "--tape" and the value "a=b".
  if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
    value = arg.substr(eq + 1);
    arg.resize(eq);
    inlineValue = true;
  }
  const TOptionEntry* entry = FindOption(arg);
  if (!entry) return "unknown option '" + std::string(argv[i]) + "'";
  // inlineValue is tested rather than the value's text, so "--link=" passes an empty path while
  // "--detach=" is refused.
  if (!entry->value && inlineValue) return arg + " takes no value";
  if (entry->value && !inlineValue && i + 1 >= argc) return arg + " needs a value";
  // The next argument is taken as it stands, dash or not, which is what lets "--tape -" through.
  // Moving i here keeps the caller's loop from reading the value as an option.
  if (entry->value && !inlineValue) value = argv[++i];
  const std::string error = entry->apply(o, value);
  return error.empty() ? error : arg + ": " + error;
}

}  // namespace

bool ParseOptions(int argc, char** argv, TVPrinterOptions& o) {
  // Stops at the first --help, so nothing after it is looked at and a later mistake cannot hide
  // the help.
  for (int i = 1; i < argc && !o.help; ++i) {
    const std::string error = TakeArgument(argc, argv, i, o);
    if (!error.empty()) {
      std::fprintf(stderr, "vprinter: %s\n", error.c_str());
      return false;
    }
  }
  // Checked after the loop so that the order of the two options does not matter. A detached
  // printer's stdout is pointed at /dev/null in AnnounceReady, and the tape would vanish there.
  if (o.detach && o.tape == "-") {
    std::fprintf(stderr, "vprinter: --detach leaves stdout: give --tape a file\n");
    return false;
  }
  return true;
}

void Usage(FILE* to) {
  std::fprintf(to, "usage: vprinter [options]\n");
  for (const TOptionEntry& s : OptionTable()) {
    std::string left = std::string(s.name) + (s.value ? std::string(" ") + s.value : "");
    // Names are padded to 22 columns, which with the two leading spaces matches the 24-space
    // indent written into the longer help texts. "--baud N" is padded from 8 to 22; the --date row
    // is 28 wide, so it gets two spaces instead.
    if (left.size() < 22) left.resize(22, ' ');
    std::fprintf(to, "  %s%s%s\n", left.c_str(), left.size() > 22 ? "  " : "", s.help);
  }
  std::fprintf(to, "faults:\n%s", FaultSyntaxHelp());
}

TPrinterConfig PrinterConfig(const TVPrinterOptions& o) {
  TPrinterConfig config;
  // Several options are worded as the opposite of the setting, hence the negations: with no option
  // given, the printer is fiscalised, online and has its display.
  config.fiscalised = !o.notFiscalised;
  config.onlineMode = !o.buffered;
  config.displayConnected = !o.noDisplay;
  // The casts lose nothing, as the table limits passwords to 65535 and delays to 600000.
  config.pswCashier = static_cast<uint16_t>(o.pswCashier);
  config.pswReport = static_cast<uint16_t>(o.pswReport);
  config.ackDelayMs = static_cast<uint32_t>(o.ackDelay);
  config.replyDelayMs = static_cast<uint32_t>(o.replyDelay);
  config.synIntervalMs = static_cast<uint32_t>(o.synInterval);
  config.printMsPerLine = static_cast<uint32_t>(o.printMs);
  // The tape lives in the file; memory keeps only the recent part.
  config.tapeMaxLines = 10000;
  if (!o.date.empty()) {
    config.dateTime = *ParseDateTime(o.date);
  } else {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0, so 124 and 0 become January 2024.
    config.dateTime = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour,        local.tm_min,     local.tm_sec};
  }
  return config;
}

std::vector<std::string> StartingStateOptions(const TVPrinterOptions& o) {
  std::vector<std::string> given;
  // These names are repeated by hand from the option table and must be changed together with it.
  // They come out in this order, not in that of the command line.
  const std::pair<bool, const char*> flags[] = {
      {o.buffered, "--buffered"},
      {o.receiptOpen, "--receipt-open"},
      {o.nonFiscalOpen, "--nonfiscal-open"},
      {o.shiftOpen, "--shift-open"},
      {o.notFiscalised, "--not-fiscalised"},
  };
  for (const auto& [on, name] : flags)
    if (on) given.push_back(name);
  return given;
}

}  // namespace vp
