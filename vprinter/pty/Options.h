// The pty printer's command line, one table row per option: its name, its value, its help,
// and what it does with the value.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "vprinter/core/FiscalMachine.h"

namespace vp {

struct TVPrinterOptions {
  std::string link;
  long baud = 0;
  std::vector<std::string> faults;
  std::string control;
  std::string tape;
  std::string events;
  std::string state;
  std::string pidFile;
  std::string serial;
  bool serialGiven = false;
  bool buffered = false;
  bool receiptOpen = false;
  bool nonFiscalOpen = false;
  bool shiftOpen = false;
  bool notFiscalised = false;
  bool noDisplay = false;
  bool detach = false;
  long pswReport = 0;
  long pswCashier = 0;
  std::string date;
  long ackDelay = 0, replyDelay = 0, synInterval = 100, printMs = 0;
  bool verbose = false;
  bool help = false;
};

// False with a message on stderr when the command line is not usable.
bool ParseOptions(int argc, char** argv, TVPrinterOptions& o);
void Usage(FILE* to);
// The printer as the options describe it, its clock at --date or the local time.
TPrinterConfig PrinterConfig(const TVPrinterOptions& o);
// The options that set a starting state, given on this command line: a printer whose state
// was read back already has one, and they do not apply to it.
std::vector<std::string> StartingStateOptions(const TVPrinterOptions& o);

}  // namespace vp
