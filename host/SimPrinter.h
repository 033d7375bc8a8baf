// A virtual printer for a host: a vprinter process on a pseudo-terminal, with its paper tape,
// its state, its event log and its control socket in a folder. Linux only; elsewhere
// Supported() is false and Start fails.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace host {

struct TSimFiles {
  // Empty: a private temporary folder, removed at the end. A folder given is made if missing
  // and kept, and a tape already in it is continued.
  std::string folder;
  bool state = true;    // the state file: read back at start, written as it changes
  bool events = false;  // the event log
};

class TSimPrinter {
 public:
  TSimPrinter();
  ~TSimPrinter();  // stops the printer
  TSimPrinter(const TSimPrinter&) = delete;
  TSimPrinter& operator=(const TSimPrinter&) = delete;

  static bool Supported();
  // Checks a fault text with the virtual printer's own parser; the reason in error.
  static bool CheckFault(const std::string& text, std::string& error);
  // The fault syntax for a usage text (empty where there is no virtual printer).
  static std::string FaultHelp();
  // Whether `program` is there to be run: when it is not, a failed start is the build's fault.
  static bool Runnable(const std::string& program);

  // Runs `program` with `args` and the files asked for, and waits until it is ready. False
  // with the reason; nothing is left running then.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const TSimFiles& files, std::string& error);
  // Stops the printer; after that, the tape and the state it left are readable.
  void Stop();
  // False once the process has ended (it died or was killed).
  bool Alive() const;
  // Starts a printer that ended again, with the program, options and files of the last
  // Start: its tape is continued. False with the reason.
  bool Restart(std::string& error);

  int Pid() const;                    // -1 when not running
  const std::string& Device() const;  // the pty, the driver's port
  const std::string& Dir() const;
  const std::string& TapePath() const;
  const std::string& StatePath() const;
  const std::string& EventsPath() const;
  std::string Tape() const;
  std::string State() const;
  // One control line; false when the printer refused it or could not be reached. The
  // printer's answer (or the reason) in reply.
  bool Control(const std::string& line, std::string& reply) const;

 private:
  struct TImpl;  // the vprinter process, where there is one
  std::unique_ptr<TImpl> impl_;
};

}  // namespace host
