#include "Options.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "ufrctl/Text.h"

namespace kovrad {

// The virtual printers run on Linux only; Windows' help offers the service mode instead.
#ifdef _WIN32
#define KOVRAD_LINUX(text) ""
#define KOVRAD_WINDOWS(text) text
#else
#define KOVRAD_LINUX(text) text
#define KOVRAD_WINDOWS(text) ""
#endif

const char* const kUsage =
    "usage: kovrad " KOVRAD_LINUX("[--sim [N]] ") "[--printer "
    "ID=PORT[,psw-report=N][,psw-cashier=N][,log-level=N]]...\n"
    "              [--listen HOST:PORT] [--journal PATH] [--token-file PATH]\n"
    "              [--allow-origin ORIGIN]... [--log-level N] [--config FILE]\n"
    "              [--lib PATH]" KOVRAD_LINUX(" [--vprinter PATH] [--sim-dir DIR] [--sim-arg ARG]...")
        KOVRAD_WINDOWS(" [--service]") "\n"
    "       kovrad --init-journal [--journal PATH]\n"
    "\n"
    "The KOVRA-T5 printers behind an HTTP/JSON service with a durable journal.\n"
    "\n" KOVRAD_LINUX(
        "  --sim [N]              virtual printers: \"sim\", or sim1..simN (vprinter on ptys)\n")
    "  --printer ID=PORT      a real printer: ID of [A-Za-z0-9_-]{1,32}, PORT as "
    KOVRAD_LINUX("/dev/ttyUSB0\n                         or COM3; ") KOVRAD_WINDOWS("COM3;\n                         ")
    "the printer's passwords belong in the --config file\n"
    "  --listen HOST:PORT     where to listen (default 127.0.0.1:8631; port 0 picks one)\n"
    "                         anything but a loopback address needs --token-file\n"
    "  --journal PATH         the journal database (default kovrad-journal.db)\n"
    "  --init-journal         make a new journal at --journal's PATH where no file is, then\n"
    "                         exit (an installation's first step; an existing one is kept)\n"
    "  --token-file PATH      every request then needs 'Authorization: Bearer <token>'\n"
    "                         (the file's first line, at least 16 characters)\n"
    "  --allow-origin ORIGIN  a web origin allowed to call (CORS), as https://pos.example\n"
    "  --log-level N          the driver's log level for every printer, -1..3 (default 2)\n"
    "  --config FILE          settings in JSON (see kovrad.example.json)\n"
    "  --lib PATH             the driver library (default: the one next to kovrad, else\n"
    "                         the installed one)\n" KOVRAD_LINUX(
        "  --vprinter PATH        the virtual printer program (default: next to kovrad)\n"
        "  --sim-dir DIR          where virtual printers keep their tapes (default: a new\n"
        "                         temporary folder); a tape already there is continued\n"
        "  --sim-arg ARG          an option for every vprinter, as --sim-arg --baud=19200\n")
        KOVRAD_WINDOWS(
            "  --service              run as the Windows service (the Service Control Manager\n"
            "                         starts it so): settings in %ProgramData%\\kovrad\\kovrad.json,\n"
            "                         the journal and kovrad.log beside it\n")
    "  --help                 this text\n"
    "\n"
    "It prints 'kovrad: listening on http://HOST:PORT' once it serves, and stops cleanly on\n"
    KOVRAD_LINUX("SIGINT or SIGTERM (Ctrl-C)") KOVRAD_WINDOWS("Ctrl-C or the service's stop")
    ". The requests are described in docs/SERVICE.md.\n"
    "\n"
    "exit status: 0 stopped cleanly; 1 it could not start or serve (the journal, the driver,\n"
    "the address to listen on" KOVRAD_LINUX(", a virtual printer") "); 2 usage error: an option, "
    "its value or\na setting of --config is wrong (the message names it).\n";

namespace {

using nlohmann::json;

bool Number(const std::string& text, long lo, long hi, long& value) {
  const auto v = ufrctl::ParseInteger(text, lo, hi);
  if (v) value = static_cast<long>(*v);
  return v.has_value();
}

bool ParseListen(const std::string& text, TOptions& o, std::string& error) {
  const size_t colon = text.rfind(':');
  long port = 0;
  if (colon == std::string::npos || colon == 0 || !Number(text.substr(colon + 1), 0, 65535, port)) {
    error = "--listen: '" + text + "' is not HOST:PORT, as 127.0.0.1:8631 (port 0 to 65535)";
    return false;
  }
  o.host = text.substr(0, colon);
  if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']')
    o.host = o.host.substr(1, o.host.size() - 2);
  o.port = static_cast<int>(port);
  return true;
}

// ID=PORT[,psw-report=N][,psw-cashier=N][,log-level=N]
bool ParsePrinter(const std::string& text, TOptions& o, std::string& error) {
  const size_t eq = text.find('=');
  TPrinterSettings p;
  p.logLevel = -100;  // the general level, unless given
  if (eq == std::string::npos) {
    error = "--printer: '" + text + "' is not ID=PORT";
    return false;
  }
  p.id = text.substr(0, eq);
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
    const std::string name = part.substr(0, e),
                      value = e == std::string::npos ? "" : part.substr(e + 1);
    long v = 0;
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
  o.printers.push_back(p);
  return true;
}

bool LoadConfig(const std::string& path, TOptions& o, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "--config: cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  json j;
  try {
    j = json::parse(text.str(), nullptr, true, true);  // // and /* */ comments allowed
  } catch (const json::exception& e) {
    error = "--config: " + path + " is not valid JSON";
    return false;
  }
  const auto fail = [&](const std::string& field, const std::string& what) {
    error = "--config: " + field + ": " + what;
    return false;
  };
  if (!j.is_object()) return fail("the file", "a JSON object");
  static const std::set<std::string> kFields = {"listen",   "journal", "tokenFile", "allowOrigins",
                                                "logLevel", "sim",     "simDir",    "printers",
                                                "lib",      "vprinter"};
  for (const auto& [name, value] : j.items()) {
    if (!kFields.count(name)) return fail(name, "not a setting");
    const auto text = [&](std::string& into) {
      if (!value.is_string()) return fail(name, "a string");
      into = value.get<std::string>();
      return true;
    };
    if (name == "listen") {
      std::string listen;
      if (!text(listen) || !ParseListen(listen, o, error)) return false;
    } else if (name == "journal") {
      if (!text(o.journal)) return false;
    } else if (name == "tokenFile") {
      if (!text(o.tokenFile)) return false;
    } else if (name == "simDir") {
      if (!text(o.simDir)) return false;
    } else if (name == "lib") {
      if (!text(o.library)) return false;
    } else if (name == "vprinter") {
      if (!text(o.vprinter)) return false;
    } else if (name == "allowOrigins") {
      if (!value.is_array()) return fail(name, "an array of strings");
      for (const json& origin : value) {
        if (!origin.is_string()) return fail(name, "an array of strings");
        o.allowOrigins.push_back(origin.get<std::string>());
      }
    } else if (name == "logLevel") {
      if (!value.is_number_integer() || value.get<int64_t>() < -1 || value.get<int64_t>() > 3)
        return fail(name, "an integer from -1 to 3");
      o.logLevel = value.get<int>();
      o.logLevelGiven = true;
    } else if (name == "sim") {
      if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > 64)
        return fail(name, "an integer from 0 to 64");
      o.sims = value.get<int>();
    } else if (name == "printers") {
      if (!value.is_array()) return fail(name, "an array of printers");
      for (size_t i = 0; i < value.size(); ++i) {
        const json& p = value[i];
        const std::string at = "printers[" + std::to_string(i) + "]";
        if (!p.is_object()) return fail(at, "an object");
        TPrinterSettings s;
        s.logLevel = -100;
        for (const auto& [field, v] : p.items()) {
          const std::string where = at + "." + field;
          const bool isInt = v.is_number_integer();
          const int64_t n = isInt ? v.get<int64_t>() : 0;
          if (field == "id" || field == "port") {
            if (!v.is_string()) return fail(where, "a string");
            (field == "id" ? s.id : s.port) = v.get<std::string>();
          } else if (field == "pswReport" || field == "pswCashier") {
            if (!isInt || n < 0 || n > 65535) return fail(where, "an integer from 0 to 65535");
            (field == "pswReport" ? s.pswReport : s.pswCashier) = static_cast<int32_t>(n);
          } else if (field == "logLevel") {
            if (!isInt || n < -1 || n > 3) return fail(where, "an integer from -1 to 3");
            s.logLevel = static_cast<int>(n);
          } else {
            return fail(where, "not a printer setting");
          }
        }
        if (s.id.empty() || s.port.empty()) return fail(at, "needs an id and a port");
        o.printers.push_back(s);
      }
    }
  }
  return true;
}

}  // namespace

bool ValidPrinterId(const std::string& id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-'))
      return false;
  }
  return true;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.x.y.z written as an address, not a name that merely starts so ("127.example.com").
  int parts = 0;
  size_t digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0 || digits > 3) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0 && digits <= 3 && host.rfind("127.", 0) == 0;
}

namespace {

// The options that take a value, and what the value is.
struct TValueOption {
  const char* name;
  const char* expected;
};
const TValueOption kValueOptions[] = {
    {"--printer", "ID=PORT, as till1=/dev/ttyUSB0"},
    {"--listen", "HOST:PORT, as 127.0.0.1:8631"},
    {"--journal", "the journal's PATH"},
    {"--token-file", "the PATH of the token's file"},
    {"--allow-origin", "a web ORIGIN, as https://pos.example"},
    {"--log-level", "a number from -1 to 3"},
    {"--config", "the settings' FILE"},
    {"--lib", "the driver's PATH"},
    {"--vprinter", "the virtual printer's PATH"},
    {"--sim-dir", "a folder"},
    {"--sim-arg", "an option for vprinter, as --baud=19200"},
};

const TValueOption* ValueOption(const std::string& name) {
  for (const TValueOption& v : kValueOptions) {
    if (name == v.name) return &v;
  }
  return nullptr;
}

std::string UnknownOption(const std::string& arg) {
  std::vector<std::string> names{"--sim", "--help", "--init-journal"};
  for (const TValueOption& v : kValueOptions) names.push_back(v.name);
  const std::string near = ufrctl::Nearest(arg.substr(0, arg.find('=')), names);
  return "unknown option '" + arg + "'" + (near.empty() ? "" : "; did you mean '" + near + "'?");
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, TOptions& o, std::string& error) {
  for (size_t i = 1; i < args.size(); ++i) {
    std::string arg = args[i];
    // --name=value as well as --name value.
    std::optional<std::string> inlineValue;
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos && ValueOption(arg.substr(0, eq))) {
      inlineValue = arg.substr(eq + 1);
      arg.resize(eq);
    }
    const auto value = [&](std::string& into) {
      const TValueOption* option = ValueOption(arg);
      if (inlineValue) {
        into = *inlineValue;
      } else if (i + 1 >= args.size()) {
        error = arg + " needs a value: " + option->expected;
        return false;
      } else if (arg != "--sim-arg" && args[i + 1].rfind("--", 0) == 0) {
        // The next option, not this one's value (which vprinter's options are).
        error =
            arg + " needs a value: " + option->expected + "; '" + args[i + 1] + "' is an option";
        return false;
      } else {
        into = args[++i];
      }
      if (into.empty()) {
        error = arg + " needs a value: " + option->expected;
        return false;
      }
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      return true;
    } else if (arg == "--init-journal") {
      o.initJournal = true;
    } else if (arg == "--sim") {
      long n = 1;
      if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
        if (!Number(args[i + 1], 1, 64, n)) {
          error = "--sim: '" + args[i + 1] + "' is not a number of printers from 1 to 64";
          return false;
        }
        ++i;
      }
      o.sims = static_cast<int>(n);
    } else if (arg == "--printer") {
      if (!value(v) || !ParsePrinter(v, o, error)) return false;
    } else if (arg == "--listen") {
      if (!value(v) || !ParseListen(v, o, error)) return false;
    } else if (arg == "--journal") {
      if (!value(o.journal)) return false;
    } else if (arg == "--token-file") {
      if (!value(o.tokenFile)) return false;
    } else if (arg == "--allow-origin") {
      if (!value(v)) return false;
      o.allowOrigins.push_back(v);
    } else if (arg == "--log-level") {
      long level = 0;
      if (!value(v)) return false;
      if (!Number(v, -1, 3, level)) {
        error = "--log-level: '" + v + "' is not a number from -1 to 3";
        return false;
      }
      o.logLevel = static_cast<int>(level);
      o.logLevelGiven = true;
    } else if (arg == "--config") {
      if (!value(v) || !LoadConfig(v, o, error)) return false;
    } else if (arg == "--lib") {
      if (!value(o.library)) return false;
    } else if (arg == "--vprinter") {
      if (!value(o.vprinter)) return false;
    } else if (arg == "--sim-dir") {
      if (!value(o.simDir)) return false;
    } else if (arg == "--sim-arg") {
      if (!value(v)) return false;
      o.simArgs.push_back(v);
    } else {
      error = arg.rfind("-", 0) == 0 ? UnknownOption(arg)
                                     : "'" + arg +
                                           "' is not an option (kovrad takes no other "
                                           "arguments)";
      return false;
    }
  }
  AddSimPrinters(o);
  if (o.initJournal) return true;  // no printer needed to make the journal
  if (o.printers.empty()) {
    error = "no printer: give --sim or --printer ID=PORT";
    return false;
  }
  std::set<std::string> ids;
  for (TPrinterSettings& p : o.printers) {
    if (!ValidPrinterId(p.id)) {
      error = "printer id '" + p.id + "': 1 to 32 of A-Z a-z 0-9 _ -";
      return false;
    }
    if (!ids.insert(p.id).second) {
      error = "printer id '" + p.id + "' given twice";
      return false;
    }
    if (p.logLevel == -100) p.logLevel = o.logLevel;
  }
  if (!IsLoopback(o.host) && o.tokenFile.empty()) {
    error = "--listen " + o.host + " is not a loopback address: it needs --token-file";
    return false;
  }
  return true;
}

void AddSimPrinters(TOptions& o) {
  for (int i = 1; i <= o.sims; ++i) {
    TPrinterSettings p;
    p.id = o.sims == 1 ? "sim" : "sim" + std::to_string(i);
    p.sim = true;
    p.logLevel = -100;
    o.printers.push_back(p);
  }
  o.sims = 0;
}

}  // namespace kovrad
