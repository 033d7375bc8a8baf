/*
 * Tries out what the settings name, in the order printers, journal, driver and token file, and
 * prints a line for each finding. The checks do not stop at the first problem, so one run shows
 * everything to be corrected. They share a TFindings, whose count of problems decides the exit
 * code.
 */
#include "Check.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Driver.h"
#include "SimPrinter.h"
#include "journal/Init.h"

namespace kovrad {

namespace fs = std::filesystem;

// Only the first line counts, and the length is measured after trailing blanks are cut. A token
// that is too short is cleared, so a caller that misses the error does not hold a weak one.
TStatus ReadToken(const std::string& path, std::string& token) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return TStatus::Error(TStatusKind::System, "--token-file: cannot read " + path);
  std::getline(in, token);
  // The file is opened in binary mode, so a Windows line ending leaves its carriage return here.
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t'))
    token.pop_back();
  if (token.size() < 16) {
    token.clear();
    return TStatus::Error(TStatusKind::Invalid,
                          "--token-file: the token in " + path + " is shorter than 16 characters");
  }
  return {};
}

namespace {

// Good findings go to stdout and problems to stderr, where only the latter are counted.
class TFindings {
 public:
  void Problem(const std::string& text) {
    std::fflush(stdout);  // in the order found, where both go to one place
    std::fprintf(stderr, "kovrad: %s\n", text.c_str());
    ++problems_;
  }
  void Fine(const std::string& text) { std::printf("kovrad: %s\n", text.c_str()); }
  int Problems() const { return problems_; }

 private:
  int problems_ = 0;
};

void CheckPrinters(const TServiceOptions& o, TFindings& found) {
  if (const std::string missing = MissingPrinters(o); !missing.empty()) found.Problem(missing);
  for (const TPrinterSettings& p : o.printers) {
    std::string why;
    if (p.sim) {
      // Without a configured path the program is expected beside kovrad's own executable.
      const std::string vprinter =
          o.vprinter.empty() ? (fs::path(host::ExecutableDir()) / "vprinter").string() : o.vprinter;
      if (!host::TSimPrinter::Runnable(vprinter))
        found.Problem("printer " + p.id + ": no virtual printer program at " + vprinter);
      else
        found.Fine("printer " + p.id + ": a virtual printer (" + vprinter + ")");
    } else if (!PortPresent(p.port, why)) {
      found.Problem("printer " + p.id + ": " + why);
    } else {
      found.Fine("printer " + p.id + " on " + p.port);
    }
  }
}

// The journal must be there (kovrad never makes one by itself) in a folder kovrad may write
// to: its lock and write-ahead log go beside it.
void CheckJournal(const TServiceOptions& o, TFindings& found) {
  // all_of is true for an empty list, so the test for printers is needed: without any, the
  // configured journal is still checked.
  const bool ownSimJournal = !o.journalGiven && !o.printers.empty() &&
                             std::all_of(o.printers.begin(), o.printers.end(),
                                         [](const TPrinterSettings& p) { return p.sim; });
  if (ownSimJournal) {
    found.Fine("journal: one of the virtual printers' own, made at the start");
    return;
  }
  // A bare file name such as "journal.db" has no parent path and means the current folder.
  fs::path folder = fs::path(o.journal).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::string error;
  // Goes from the folder to the file, so the message names the first thing that is missing.
  if (!fs::is_directory(folder, ec)) {
    found.Problem("journal " + o.journal + ": no folder " + folder.string());
  } else if (!FolderWritable(folder.string())) {
    found.Problem("journal " + o.journal + ": the folder " + folder.string() +
                  " is not writable for this user");
  } else if (!journal::CheckPresent(o.journal, error)) {
    found.Problem(error);
  } else {
    found.Fine("journal " + o.journal);
  }
}

// Really loads the library, so a file that exists but cannot be loaded is also found.
void CheckDriver(const TServiceOptions& o, TFindings& found) {
  const std::string library = host::DriverPath(o.library);
  TDriver driver;
  std::string error;
  if (!driver.Load(library, error))
    found.Problem("the driver " + library + ": " + error);
  else
    found.Fine("driver " + library);
}

}  // namespace

int CheckSettingsAndSay(const TServiceOptions& o) {
  TFindings found;
  if (!o.configFile.empty()) found.Fine("settings of " + o.configFile);
  CheckPrinters(o, found);
  CheckJournal(o, found);
  CheckDriver(o, found);
  if (!o.tokenFile.empty()) {
    std::string token;
    if (TStatus read = ReadToken(o.tokenFile, token); !read.ok())
      found.Problem(read.message());
    else
      found.Fine("token from " + o.tokenFile);
  }
  if (found.Problems() > 0) {
    std::fprintf(stderr, "kovrad: %d problem(s): these settings cannot be used yet\n",
                 found.Problems());
    return 1;
  }
  std::printf("kovrad: the settings can be used\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace kovrad
