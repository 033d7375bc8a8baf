/*
 * Turns the command line, and the JSON file that --config names, into one TServiceOptions, and
 * makes the usage text from the same rows. ParseOptions runs the rows' setters, which write
 * straight into the options; the one of --config calls LoadConfig, which builds the rows anew over
 * the same options and applies the file through them. Virtual printers are added next and
 * CheckSettings comes last, because ids, log levels and the token rule depend on all that was
 * read.
 */
#include "Options.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "OptionRows.h"
#include "host/OptionTable.h"

namespace kovrad {

namespace options {

const char kUsageIntro[] =
    "       kovrad --init-journal | --salvage-journal  [--journal PATH] [--config FILE]\n"
    "\n"
    "The KOVRA-T5 printers behind an HTTP/JSON service with a durable journal.\n"
    "\n";

// The virtual printers are a Linux program; a Windows kovrad is stopped as a service too.
const std::string kUsageTail =
    std::string(
        "\n"
        "It prints 'kovrad: listening on http://HOST:PORT' once it serves, and stops "
        "cleanly on\n") +
    (kOnWindows ? "Ctrl-C or the service's stop" : "SIGINT or SIGTERM (Ctrl-C)") +
    ". The requests are described in docs/SERVICE.md.\n"
    "\n"
    "exit status: 0 stopped cleanly; 1 it could not start or serve (the journal, the driver,\n"
    "the address to listen on" +
    (kOnWindows ? "" : ", a virtual printer") +
    "); 2 usage error: an option, its value or\n"
    "a setting of --config is wrong (the message names it).\n";

// The rows as this system takes them: another system's options are refused by name, on the
// command line and in the file, instead of failing later or being taken for a typo.
std::vector<TSetting> ThisSystem(std::vector<TSetting> settings) {
  for (TSetting& s : settings) {
    if (OnThisSystem(s)) continue;
    // Copied into both functions, since they outlive this loop. For --sim on Windows it reads
    // "--sim works on Linux only".
    const std::string why = s.option.name + " works on " +
                            (s.system == TSystem::kLinux ? "Linux" : "Windows") + " only";
    s.option.set = [why](const std::string&, std::string& error) {
      error = why;
      return false;
    };
    s.configure = [why](const json&, const std::string& key, std::string& error) {
      return Fail(error, key, why);
    };
  }
  return settings;
}

host::TOptionTable OptionTable(const std::vector<TSetting>& settings) {
  std::vector<host::TOption> options;
  for (const TSetting& s : settings) options.push_back(s.option);
  return host::TOptionTable(std::move(options), {true, true});
}

// "line 3, column 7" of the byte at offset in text (1-based, as editors count).
std::string LineAndColumn(const std::string& text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The file's text; false with a reason a user can act on.
bool ReadConfigFile(const std::string& path, std::string& text, std::string& error) {
  std::error_code ec;
  // With an error code this doesn't throw. A file whose status can't be had for another reason
  // falls through to the open below, which reports it.
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    error = "--config: no such file: " + path;
    return false;
  }
  if (status.type() == std::filesystem::file_type::directory) {
    error = "--config: " + path + " is a folder, not a file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream read;
  // For an empty file the insertion sets the fail bit of read, not of in. So the test below looks
  // at in, and an empty file passes as empty text, which LoadConfig then refuses as JSON.
  if (in) read << in.rdbuf();
  if (!in || in.bad()) {
    // Saved at once, before building the message can change errno. Zero means no known reason, and
    // none is added.
    const int why = errno;
    error = "--config: cannot read " + path + (why ? std::string(": ") + std::strerror(why) : "");
    return false;
  }
  text = read.str();
  return true;
}

bool LoadConfig(const std::string& path, TServiceOptions& o, std::string& error) {
  // Set before the file is read: a name here lets CheckSettings accept an empty list of printers,
  // and MissingPrinters tells the user which file to edit.
  o.configFile = path;
  std::string text;
  if (!ReadConfigFile(path, text, error)) return false;
  json j;
  try {
    j = json::parse(text, nullptr, true, true);  // // and /* */ comments allowed
  } catch (const json::parse_error& e) {
    // The byte is one past the place the parser gave up at.
    error = "--config: " + path + " is not valid JSON at " +
            LineAndColumn(text, e.byte > 0 ? e.byte - 1 : 0);
    return false;
  } catch (const json::exception&) {
    error = "--config: " + path + " is not valid JSON";
    return false;
  }
  if (!j.is_object()) return Fail(error, "the file", "a JSON object");
  // Fresh rows over the same o, so the values land in the settings the command line is filling.
  const std::vector<TSetting> settings = ThisSystem(Settings(o));
  std::vector<std::string> keys;
  for (const TSetting& s : settings)
    if (s.key) keys.push_back(s.key);
  // Stops at the first name or value refused. Settings applied before it stay in o, so o isn't to
  // be used after false.
  for (const auto& [name, value] : j.items()) {
    const TSetting* setting = nullptr;
    for (const TSetting& s : settings) {
      if (s.key && name == s.key) setting = &s;
    }
    if (!setting) return Fail(error, name, NotKnown("not a setting", name, keys));
    if (!setting->configure(value, name, error)) return false;
  }
  return true;
}

// What the settings say together, once all are read.
bool CheckSettings(TServiceOptions& o, std::string& error) {
  if (o.initJournal && o.salvageJournal) {
    error = "--init-journal and --salvage-journal: one at a time";
    return false;
  }
  // A configuration file without printers is a waiting state (MissingPrinters), not an error.
  if (o.printers.empty() && !o.initJournal && !o.salvageJournal && o.configFile.empty()) {
    error = "no printer: give --sim or --printer ID=PORT";
    return false;
  }
  std::set<std::string> ids;
  for (TPrinterSettings& p : o.printers) {
    if (!ValidPrinterId(p.id)) {
      error = "printer id '" + p.id + "': 1 to 32 of A-Z a-z 0-9 _ -";
      return false;
    }
    // Virtual printers are in the list by now, so a real printer called sim1 collides with --sim
    // 2. Case counts: Till and till are two ids.
    if (!ids.insert(p.id).second) {
      error = "printer id '" + p.id + "' given twice";
      return false;
    }
    // Done here and not while parsing, because the general level may be given after the printer.
    if (p.logLevel == -100) p.logLevel = o.logLevel;
    p.statusInterval = std::chrono::seconds(o.statusIntervalS);
  }
  if (!IsLoopback(o.host) && o.tokenFile.empty()) {
    error = "--listen " + o.host + " is not a loopback address: it needs --token-file";
    return false;
  }
  return true;
}

}  // namespace options

using namespace options;

std::string Usage() {
  // The rows need settings to refer to, even though only their texts are used here.
  TServiceOptions unused;
  std::vector<TSetting> shown;
  std::string synopsis = "usage: kovrad";
  bool lineStart = false;
  for (const TSetting& s : Settings(unused)) {
    if (!OnThisSystem(s)) continue;
    shown.push_back(s);
    if (!s.synopsis) continue;
    // The break belongs to the row before: after one with lineAfter, the next shown synopsis
    // starts a new line, indented to stand under the first option.
    synopsis += (lineStart ? "\n              " : " ") + std::string(s.synopsis);
    lineStart = s.lineAfter;
  }
  return synopsis + "\n" + kUsageIntro + OptionTable(shown).Usage(25) + kUsageTail;
}

bool ParseOptions(const std::vector<std::string>& args, TServiceOptions& o, std::string& error) {
  // Parsing starts at 1, past the program's name, and leaves in next the first argument it didn't
  // take.
  size_t next = 1;
  if (!OptionTable(ThisSystem(Settings(o))).Parse(args, 1, next, error)) return false;
  // Before the checks, so that --help works without a printer being named.
  if (o.help) return true;
  if (next < args.size()) {
    error = "'" + args[next] + "' is not an option (kovrad takes no other arguments)";
    return false;
  }
  // Has to precede CheckSettings, or --sim alone would be refused as having no printer.
  AddSimPrinters(o);
  return CheckSettings(o, error);
}

std::string MissingPrinters(const TServiceOptions& o) {
  if (!o.printers.empty()) return {};
  return "no printer configured: add one to \"printers\" in " + o.configFile +
         " (an id and its port" + (kOnWindows ? ", as COM3" : ", as /dev/ttyUSB0") +
         "), then restart kovrad";
}

bool ValidPrinterId(const std::string& id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id) {
    // Spelled-out ranges keep the answer the same in every locale. The id is a segment of the path
    // /v1/printers/{id}/, so a slash or a space must not get in.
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

void AddSimPrinters(TServiceOptions& o) {
  for (int i = 1; i <= o.sims; ++i) {
    TPrinterSettings p;
    // One virtual printer is "sim"; three are sim1, sim2 and sim3.
    p.id = o.sims == 1 ? "sim" : "sim" + std::to_string(i);
    p.sim = true;
    p.logLevel = -100;
    o.printers.push_back(p);
  }
  // The count has become printers, so a second call adds none twice.
  o.sims = 0;
}

}  // namespace kovrad
