// Why kovrad could not start or serve. The console program exits 2 for wrong settings and 1
// for the rest; a Windows service reports each as its own service-specific exit code, which
// `sc query` shows, so a technician can tell them apart without the log.
#pragma once

namespace kovrad {

enum TStartFailure : int {
  kStarted = 0,
  kFailSettings = 1,       // the command line or the configuration file (or the token file)
  kFailJournalLocked = 2,  // another kovrad holds the journal
  kFailJournal = 3,        // the journal cannot be opened: damaged, or a file of something else
  kFailJournalWrite = 4,   // the journal opens but cannot be written
  kFailDriver = 5,         // the driver cannot be loaded
  kFailListen = 6,         // the address to listen on is taken or not there
  kFailSim = 7,            // a virtual printer did not start
  kFailServiceFolder = 8,  // a service's own folder or log cannot be made
};

// The console's exit status for a start failure: 0 stopped cleanly, 1 could not start or
// serve, 2 a setting is wrong.
inline int ConsoleExitStatus(int failure) {
  return failure == kStarted ? 0 : failure == kFailSettings ? 2 : 1;
}

}  // namespace kovrad
