// kovrad's options, one row each: the command line, the --config file's keys, the usage.
#include "OptionRows.h"

#include "host/Text.h"

namespace kovrad::options {

namespace {

// Writes value only when the text is accepted, so a caller's starting value survives a refusal.
bool Number(const std::string& text, long lo, long hi, long& value) {
  const auto v = host::ParseInteger(text, lo, hi);
  if (v) value = static_cast<long>(*v);
  return v.has_value();
}

bool ParseListen(const std::string& text, TServiceOptions& o, std::string& error) {
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:8631"
  // splits into "[::1]" and 8631. A colon in first place means an empty host and is refused.
  const size_t colon = text.rfind(':');
  long port = 0;
  if (colon == std::string::npos || colon == 0 || !Number(text.substr(colon + 1), 0, 65535, port)) {
    error = "--listen: '" + text + "' is not HOST:PORT, as 127.0.0.1:8631 (port 0 to 65535)";
    return false;
  }
  o.host = text.substr(0, colon);
  // Brackets only mark an IPv6 address off from the port. They go here because IsLoopback compares
  // with the bare "::1"; a lone "[]" is too short and stays as it is.
  if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']')
    o.host = o.host.substr(1, o.host.size() - 2);
  o.port = static_cast<int>(port);
  return true;
}

// ID=PORT[,psw-report=N][,psw-cashier=N][,log-level=N]
bool ParsePrinter(const std::string& text, TServiceOptions& o, std::string& error) {
  const size_t eq = text.find('=');
  TPrinterSettings p;
  // The mark lies outside the valid -1..3, so it can't be mistaken for a level. CheckSettings
  // replaces it once everything is read, which lets --log-level come after --printer.
  p.logLevel = -100;  // the general level, unless given
  if (eq == std::string::npos) {
    error = "--printer: '" + text + "' is not ID=PORT";
    return false;
  }
  p.id = text.substr(0, eq);
  // The first part between commas is the port and the others are name=value:
  // "till1=COM3,log-level=1" gives the id till1, the port COM3 and the level 1. With nothing after
  // the first '=' the loop doesn't run, and the empty port is refused below.
  std::stringstream rest(text.substr(eq + 1));
  std::string part;
  bool first = true;
  while (std::getline(rest, part, ',')) {
    if (first) {
      p.port = part;
      first = false;
      continue;
    }
    const size_t e = part.find('=');
    // Without '=' in the part, e is npos: name becomes the whole part and value is empty.
    const std::string name = part.substr(0, e),
                      value = e == std::string::npos ? "" : part.substr(e + 1);
    long v = 0;
    // Name and range are tested in one condition, so a known name with a bad value ends in the
    // same error as an unknown name.
    if (name == "psw-report" && Number(value, 0, 65535, v)) {
      p.pswReport = static_cast<int32_t>(v);
    } else if (name == "psw-cashier" && Number(value, 0, 65535, v)) {
      p.pswCashier = static_cast<int32_t>(v);
    } else if (name == "log-level" && Number(value, -1, 3, v)) {
      p.logLevel = static_cast<int>(v);
    } else {
      // Not echoed: it may hold a password.
      error = "--printer " + p.id +
              ": a setting is not psw-report=0..65535, psw-cashier=0..65535 "
              "or log-level=-1..3";
      return false;
    }
  }
  if (p.port.empty()) {
    error = "--printer " + p.id + ": no port";
    return false;
  }
  // Each --printer adds one more. The form of the id and its uniqueness aren't looked at here but
  // in CheckSettings, which sees the printers from all sources together.
  o.printers.push_back(p);
  return true;
}

// The setter keeps a reference to the field, not a copy, so the settings must outlive the rows
// made from them. A later value replaces an earlier one.
TSetter Text(std::string& into) {
  return [&into](const std::string& v, std::string&) {
    into = v;
    return true;
  };
}

// Unlike Text, a repeated option adds to the list, and values from the file and the command line
// end up in the same list.
TSetter Append(std::vector<std::string>& into) {
  return [&into](const std::string& v, std::string&) {
    into.push_back(v);
    return true;
  };
}

// A string in the file, taken as the command line takes it.
TConfigure ConfigText(TSetter set) {
  // The type is tested first because get<std::string>() throws on other JSON types, and a wrong
  // setting should end as a message instead. What the setter itself refuses is worded as on the
  // command line, naming the option.
  return [set](const json& value, const std::string& key, std::string& error) {
    if (!value.is_string()) return Fail(error, key, "a string");
    return set(value.get<std::string>(), error);
  };
}

TConfigure ConfigTexts(TSetter set) {
  // The setter runs once per item, so it has to be one that collects, such as Append; with Text
  // only the last item would remain. Items before a bad one have already been taken when this
  // returns false.
  return [set](const json& value, const std::string& key, std::string& error) {
    if (!value.is_array()) return Fail(error, key, "an array of strings");
    for (const json& item : value) {
      if (!item.is_string()) return Fail(error, key, "an array of strings");
      if (!set(item.get<std::string>(), error)) return false;
    }
    return true;
  };
}

// An integer in the file from lo to hi.
TConfigure ConfigInteger(int64_t lo, int64_t hi, std::function<void(int)> set) {
  return [lo, hi, set](const json& value, const std::string& key, std::string& error) {
    // The type test comes first: get<int64_t>() would throw on a string and would cut 2.5 down to
    // 2. A number written as 15.0 is a floating-point value in JSON terms and is refused too.
    if (!value.is_number_integer() || value.get<int64_t>() < lo || value.get<int64_t>() > hi) {
      return Fail(error, key,
                  "an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    set(value.get<int>());
    return true;
  };
}

// One printer of the file's "printers": {"id", "port", "pswReport", "pswCashier", "logLevel"}.
bool ConfigPrinter(const json& p, const std::string& at, TPrinterSettings& s, std::string& error) {
  if (!p.is_object()) return Fail(error, at, "an object");
  // The same mark for "not given" as in ParsePrinter; CheckSettings puts the general level in its
  // place.
  s.logLevel = -100;
  for (const auto& [field, v] : p.items()) {
    const std::string where = at + "." + field;
    const bool isInt = v.is_number_integer();
    // The 0 is only a filler for values that aren't integers. Each branch that uses n must test
    // isInt first, or a password given as a string would pass as 0.
    const int64_t n = isInt ? v.get<int64_t>() : 0;
    if (field == "id" || field == "port") {
      if (!v.is_string()) return Fail(error, where, "a string");
      (field == "id" ? s.id : s.port) = v.get<std::string>();
    } else if (field == "pswReport" || field == "pswCashier") {
      if (!isInt || n < 0 || n > 65535) return Fail(error, where, "an integer from 0 to 65535");
      (field == "pswReport" ? s.pswReport : s.pswCashier) = static_cast<int32_t>(n);
    } else if (field == "logLevel") {
      if (!isInt || n < -1 || n > 3) return Fail(error, where, "an integer from -1 to 3");
      s.logLevel = static_cast<int>(n);
    } else {
      return Fail(error, where,
                  NotKnown("not a printer setting", field,
                           {"id", "port", "pswReport", "pswCashier", "logLevel"}));
    }
  }
  // Checked after the loop because the fields may come in any order. An empty string counts as
  // missing, just as an absent field does.
  if (s.id.empty() || s.port.empty()) return Fail(error, at, "needs an id and a port");
  return true;
}

TConfigure ConfigPrinters(TServiceOptions& o) {
  return [&o](const json& value, const std::string& key, std::string& error) {
    if (!value.is_array()) return Fail(error, key, "an array of printers");
    for (size_t i = 0; i < value.size(); ++i) {
      TPrinterSettings s;
      // The position counts from 0 and leads the field's name in messages: a number as the port of
      // the second printer gives "--config: printers[1].port: a string".
      if (!ConfigPrinter(value[i], "printers[" + std::to_string(i) + "]", s, error)) return false;
      // Added to the printers already there, so those of the file and of --printer are served
      // together.
      o.printers.push_back(s);
    }
    return true;
  };
}

TSetter SimCount(TServiceOptions& o) {
  return [&o](const std::string& v, std::string& error) {
    // A bare --sim has an empty value and keeps this 1, which AddSimPrinters turns into a single
    // printer named "sim". An explicit 0 is refused here, while the file's "sim" accepts it and so
    // asks for no virtual printers.
    long n = 1;
    if (!v.empty() && !Number(v, 1, 64, n)) {
      error = "--sim: '" + v + "' is not a number of printers from 1 to 64";
      return false;
    }
    o.sims = static_cast<int>(n);
    return true;
  };
}

TSetter LogLevel(TServiceOptions& o) {
  return [&o](const std::string& v, std::string& error) {
    long level = 0;
    if (!Number(v, -1, 3, level)) {
      error = "--log-level: '" + v + "' is not a number from -1 to 3";
      return false;
    }
    o.logLevel = static_cast<int>(level);
    // Remembers that a level was named, which the number alone can't show when it equals the
    // default.
    o.logLevelGiven = true;
    return true;
  };
}

TSetter StatusInterval(TServiceOptions& o) {
  // Kept as whole seconds here; CheckSettings copies the interval into each printer as a duration.
  return [&o](const std::string& v, std::string& error) {
    long seconds = 0;
    if (!Number(v, 1, 3600, seconds)) {
      error = "--status-interval: '" + v + "' is not a number of seconds from 1 to 3600";
      return false;
    }
    o.statusIntervalS = static_cast<int>(seconds);
    return true;
  };
}

TSetter MaxItems(TServiceOptions& o) {
  return [&o](const std::string& v, std::string& error) {
    long n = 0;
    if (!Number(v, 1, 100000, n)) {
      error = "--max-items: '" + v + "' is not a number from 1 to 100000";
      return false;
    }
    o.maxItems = static_cast<int>(n);
    return true;
  };
}

TSetter Flag(bool& into) {
  // The assignment is also the result: it stores true and reports success. The value is ignored,
  // and no option sets a flag back to false.
  return [&into](const std::string&, std::string&) { return into = true; };
}

// The journal's path, and that it was named (then --sim uses it rather than one of its own).
TSetter JournalPath(TServiceOptions& o) {
  // The file's "journal" goes through this setter too, so a path given there counts as named as
  // well.
  return [&o](const std::string& v, std::string&) {
    o.journal = v;
    o.journalGiven = true;
    return true;
  };
}

// A setter that reads the value with `parse` into the settings.
TSetter With(TServiceOptions& o,
             bool (*parse)(const std::string&, TServiceOptions&, std::string&)) {
  // Bridges the two argument orders: a setter gets the value and the error, and the parse
  // functions want the settings between them.
  return [&o, parse](const std::string& v, std::string& error) { return parse(v, o, error); };
}

// The printers and the journal.
std::vector<TSetting> PrinterRows(TServiceOptions& o) {
  using host::TOptionValue;
  // The file gives "listen" as the same HOST:PORT text, so one setter serves both sources.
  // Printers differ: text goes to ParsePrinter, while the file has objects, read by
  // ConfigPrinters, and a limit changed in one has to be changed in the other.
  const TSetter printer = With(o, ParsePrinter), listen = With(o, ParseListen);
  // A row is the command-line option, the file's key and its reader, the system, the synopsis and
  // whether a new line follows. The two journal steps stop after the option and take the defaults
  // for the rest: no key, so the file can't ask for them, and no synopsis, since kUsageIntro shows
  // them.
  return {
      {{"--sim", "[N]", TOptionValue::kOptional,
        "virtual printers: \"sim\", or sim1..simN (vprinter on ptys)", SimCount(o)},
       "sim",
       ConfigInteger(0, 64, [&o](int n) { o.sims = n; }),
       TSystem::kLinux,
       "[--sim [N]]"},
      {{"--printer", "ID=PORT", TOptionValue::kRequired,
        kOnWindows ? "a real printer: ID of [A-Za-z0-9_-]{1,32}, PORT as COM3;\nthe printer's "
                     "passwords belong in the --config file"
                   : "a real printer: ID of [A-Za-z0-9_-]{1,32}, PORT as /dev/ttyUSB0\nor COM3; "
                     "the printer's passwords belong in the --config file",
        printer, "ID=PORT, as till1=/dev/ttyUSB0"},
       "printers",
       ConfigPrinters(o),
       TSystem::kBoth,
       "[--printer ID=PORT[,psw-report=N][,psw-cashier=N][,log-level=N]]...",
       true},
      {{"--listen", "HOST:PORT", TOptionValue::kRequired,
        "where to listen (default 127.0.0.1:8631; port 0 picks one)\nanything but a loopback "
        "address needs --token-file",
        listen, "HOST:PORT, as 127.0.0.1:8631"},
       "listen",
       ConfigText(listen),
       TSystem::kBoth,
       "[--listen HOST:PORT]"},
      {{"--journal", "PATH", TOptionValue::kRequired,
        "the journal database (default kovrad-journal.db; with only\nvirtual printers, one of "
        "their own in a temporary folder,\nremoved at a clean stop)",
        JournalPath(o), "the journal's PATH"},
       "journal",
       ConfigText(JournalPath(o)),
       TSystem::kBoth,
       "[--journal PATH]"},
      // The journal's explicit steps: modes of a run, not settings of a configuration file.
      {{"--init-journal", "", TOptionValue::kNone,
        "make a new journal at PATH and exit: once, before the first\nstart (kovrad never makes "
        "one by itself); only where none is",
        Flag(o.initJournal)}},
      {{"--salvage-journal", "", TOptionValue::kNone,
        "a damaged journal's readable rows into a new one at PATH, the\ndamaged file kept "
        "beside it, the keys lost listed; then exit",
        Flag(o.salvageJournal)}},
  };
}

// Who may call, and how the driver logs.
std::vector<TSetting> AccessRows(TServiceOptions& o) {
  using host::TOptionValue;
  // An error of the file is marked so, for main to show it without the usage text.
  const TSetter config = [&o](const std::string& path, std::string& error) {
    // The file is read while this setter runs. For a setting with a single value, whichever of the
    // file and the command line is applied later wins; lists and printers add up.
    o.configFailed = !LoadConfig(path, o, error);
    return !o.configFailed;
  };
  const auto level = LogLevel(o);
  // The rows with a null key, --config and --check, exist on the command line only. A file
  // therefore can't name another file: LoadConfig would call "config" not a setting.
  return {
      {{"--token-file", "PATH", TOptionValue::kRequired,
        "every request then needs 'Authorization: Bearer <token>'\n(the file's first line, at "
        "least 16 characters)",
        Text(o.tokenFile), "the PATH of the token's file"},
       "tokenFile",
       ConfigText(Text(o.tokenFile)),
       TSystem::kBoth,
       "[--token-file PATH]",
       true},
      {{"--allow-origin", "ORIGIN", TOptionValue::kRequired,
        "a web origin allowed to call (CORS), as https://pos.example", Append(o.allowOrigins),
        "a web ORIGIN, as https://pos.example"},
       "allowOrigins",
       ConfigTexts(Append(o.allowOrigins)),
       TSystem::kBoth,
       "[--allow-origin ORIGIN]..."},
      {{"--max-items", "N", TOptionValue::kRequired,
        "the item lines a receipt may have, as the printer takes them\n(default " +
            std::to_string(kPrinterItems) + ", the virtual printer's)",
        MaxItems(o), "a number from 1 to 100000"},
       "maxItems",
       ConfigInteger(1, 100000, [&o](int n) { o.maxItems = n; }),
       TSystem::kBoth,
       "[--max-items N]"},
      {{"--log-level", "N", TOptionValue::kRequired,
        "the driver's log level for every printer, -1..3 (default 2)", level,
        "a number from -1 to 3"},
       "logLevel",
       ConfigInteger(-1, 3,
                     [level](int n) {
                       // The number goes back through the text setter so that logLevelGiven is set
                       // for the file as well. ConfigInteger has already held it to -1..3, the
                       // setter's own range, so the error text has no use. Widening one range
                       // without the other would drop a level silently.
                       std::string unused;
                       level(std::to_string(n), unused);
                     }),
       TSystem::kBoth,
       "[--log-level N]"},
      {{"--access-log", "WHERE", TOptionValue::kRequired,
        "a line per request: - (stderr, the default), off, or a FILE", Text(o.accessLog),
        "-, off or a FILE"},
       "accessLog",
       ConfigText(Text(o.accessLog)),
       TSystem::kBoth,
       "[--access-log WHERE]"},
      {{"--config", "FILE", TOptionValue::kRequired, "settings in JSON (see kovrad.example.json)",
        config, "the settings' FILE"},
       nullptr,
       {},
       TSystem::kBoth,
       "[--config FILE]"},
      {{"--check", "", TOptionValue::kNone,
        "check the settings and what they name (the printers' ports,\nthe journal and its "
        "folder, the driver, the token's file), say\nwhat is wrong and exit: 0 usable, 1 not",
        Flag(o.check)},
       nullptr,
       {},
       TSystem::kBoth,
       "[--check]",
       true},
  };
}

// The programs kovrad runs, how it runs, and the help.
std::vector<TSetting> ProgramRows(TServiceOptions& o) {
  using host::TOptionValue;
  // Rows for another system stay in the list: ThisSystem makes their setters refuse, and Usage
  // leaves them out. The order here is the order of the help text, after the rows of PrinterRows
  // and AccessRows.
  return {
      {{"--lib", "PATH", TOptionValue::kRequired,
        "the driver library (default: the one next to kovrad, else\nthe installed one)",
        Text(o.library), "the driver's PATH"},
       "lib",
       ConfigText(Text(o.library)),
       TSystem::kBoth,
       "[--lib PATH]"},
      {{"--vprinter", "PATH", TOptionValue::kRequired,
        "the virtual printer program (default: next to kovrad)", Text(o.vprinter),
        "the virtual printer's PATH"},
       "vprinter",
       ConfigText(Text(o.vprinter)),
       TSystem::kLinux,
       "[--vprinter PATH]"},
      {{"--sim-dir", "DIR", TOptionValue::kRequired,
        "where virtual printers keep their tapes (default: a new\ntemporary folder, removed at a "
        "clean stop); a tape already\nthere is continued",
        Text(o.simDir), "a folder"},
       "simDir",
       ConfigText(Text(o.simDir)),
       TSystem::kLinux,
       "[--sim-dir DIR]"},
      {{"--sim-arg", "ARG", TOptionValue::kRequired,
        "an option for every vprinter, as --sim-arg --baud=19200", Append(o.simArgs),
        "an option for vprinter, as --baud=19200", true},
       nullptr,
       {},
       TSystem::kLinux,
       "[--sim-arg ARG]...",
       true},
      {{"--status-interval", "S", TOptionValue::kRequired,
        "how often an idle printer is asked its status, 1..3600\nseconds (default 15)",
        StatusInterval(o), "a number of seconds from 1 to 3600"},
       "statusInterval",
       ConfigInteger(1, 3600, [&o](int n) { o.statusIntervalS = n; }),
       TSystem::kBoth,
       "[--status-interval S]"},
      // Taken by main before the rest is parsed; a row so that it is in the usage and known.
      {{"--service", "", TOptionValue::kNone,
        "run as the Windows service (the Service Control Manager\nstarts it so): settings in "
        "%ProgramData%\\kovrad\\kovrad.json,\nthe journal and kovrad.log beside it",
        Flag(o.service)},
       nullptr,
       {},
       TSystem::kWindows,
       "[--service]"},
      {{"--help", "", TOptionValue::kNone, "this text", Flag(o.help), "", false, true, "-h"}},
  };
}

}  // namespace

#ifdef _WIN32
// Must stay a plain constant: it then has its value before any start-up code runs. kUsageTail, in
// another source file, is built from it at start-up, and the order between files isn't fixed.
const bool kOnWindows = true;
#else
const bool kOnWindows = false;
#endif

bool OnThisSystem(const TSetting& s) {
  // For a row bound to one system, both sides of the comparison must agree: a kLinux row gives
  // false == false on Linux and false == true on Windows. Anything that isn't Windows counts as
  // Linux.
  return s.system == TSystem::kBoth || (s.system == TSystem::kWindows) == kOnWindows;
}

std::string NotKnown(const std::string& what, const std::string& given,
                     const std::vector<std::string>& known) {
  const std::string near = host::Nearest(given, known);
  return near.empty() ? what : what + "; did you mean '" + near + "'?";
}

bool Fail(std::string& error, const std::string& field, const std::string& what) {
  error = "--config: " + field + ": " + what;
  return false;
}

std::vector<TSetting> Settings(TServiceOptions& o) {
  std::vector<TSetting> rows = PrinterRows(o);
  // Taken by value on purpose: the elements of a braced list are const, so moving rows out of a
  // reference to them would only copy. The rows refer to o, which has to outlive them.
  for (auto more : {AccessRows(o), ProgramRows(o)})
    rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
  return rows;
}

}  // namespace kovrad::options
