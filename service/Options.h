// kovrad's settings, from the command line and a JSON configuration file.
#pragma once

#include <string>
#include <vector>

#include "Documents.h"
#include "Printer.h"

namespace kovrad {

struct TServiceOptions {
  std::string host = "127.0.0.1";
  int port = 8631;
  std::string journal = "kovrad-journal.db";
  bool journalGiven = false;    // --journal or the configuration's "journal"
  bool initJournal = false;     // --init-journal: make a new journal, then exit
  bool salvageJournal = false;  // --salvage-journal: save a damaged journal's rows, then exit
  std::string tokenFile;
  std::vector<std::string> allowOrigins;
  int maxItems = kPrinterItems;  // item lines in one receipt, as the printer takes them
  int logLevel = 2;
  bool logLevelGiven = false;
  int statusIntervalS = 15;
  std::string accessLog = "-";  // "-": stderr, "off", or a file
  int sims = 0;                 // --sim [N]
  std::string simDir;
  std::vector<std::string> simArgs;  // passed on to every vprinter
  std::string vprinter;              // default: next to kovrad
  std::string library;               // default: next to kovrad
  std::vector<TPrinterSettings> printers;
  bool help = false;
  bool service = false;       // --service: under the Service Control Manager (Windows)
  std::string configFile;     // --config: the file the settings were read from
  bool configFailed = false;  // the error is the file's (no usage text for it then)
  bool check = false;         // --check: check the settings and what they name, then exit
};

// False with the reason in error when the settings are not usable.
bool ParseOptions(const std::vector<std::string>& args, TServiceOptions& options,
                  std::string& error);
// Adds the virtual printers of --sim to the list (sim, or sim1..simN).
void AddSimPrinters(TServiceOptions& options);

bool IsLoopback(const std::string& host);
bool ValidPrinterId(const std::string& id);

// With a configuration file that names no printer kovrad waits, serving, until one is filled
// in: what to fill in, or empty when it has printers.
std::string MissingPrinters(const TServiceOptions& options);

// The usage text, made from the same rows as the parser.
std::string Usage();

}  // namespace kovrad
