// vprinter as a child process on its pty: what ufrctl --sim, kovrad --sim, the end-to-end tests
// and the benchmarks start. The child gets a folder for its tape, state, event log and control
// socket (each only when asked for), dies with its parent, and is stopped with SIGTERM. It
// starts with no signal blocked or ignored, whatever its parent does with its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vp {

struct TLaunchFiles {
  bool tape = true;     // --tape DIR/tape.txt
  bool state = true;    // --state DIR/state.txt: read back at start, written as it changes
  bool control = true;  // --control DIR/control
  bool events = false;  // --events DIR/events.txt
  // The folder for them. Empty: a private temporary one, removed at the end. A folder given is
  // made if missing and kept, and a tape already in it is continued.
  std::string folder;
};

class TVPrinterProcess {
 public:
  TVPrinterProcess() = default;
  ~TVPrinterProcess();  // stops the printer and removes its temporary folder
  TVPrinterProcess(const TVPrinterProcess&) = delete;
  TVPrinterProcess& operator=(const TVPrinterProcess&) = delete;

  // Runs `program` with the files asked for and `args`, and waits (up to 10 s) for its
  // first line, the pty, which it writes once the link and the control socket exist.
  // False with the reason in error; nothing is left running then.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const TLaunchFiles& files, std::string& error);
  // SIGTERM and wait; the tape and the state it left stay readable.
  void Stop();

  pid_t Pid() const { return pid_; }
  const std::string& Device() const { return device_; }
  const std::string& Dir() const { return dir_; }
  const std::string& TapePath() const { return tape_; }
  const std::string& StatePath() const { return state_; }
  const std::string& ControlPath() const { return control_; }
  const std::string& EventsPath() const { return events_; }
  std::string Tape() const;
  std::string State() const;
  // Leaves the folder in place at the end, for a look at what a failed test left.
  void KeepFiles() { keep_ = true; }

  // One control line; the whole answer in `answer` (for `state` and `faults` the list follows
  // the "ok" line), without the final line ends. The change is in force once it has come.
  // False when the socket cannot be reached (`answer` empty) or the printer refuses (its
  // answer starts with "error").
  bool Control(const std::string& line, std::string& answer) const;

 private:
  // The folder and the options for the files asked for.
  bool PrepareFiles(const TLaunchFiles& files, std::vector<std::string>& argv, std::string& error);

  pid_t pid_ = -1;
  bool keep_ = false;
  bool ownDir_ = false;  // a temporary folder of ours, removed at the end
  std::string dir_;
  std::string device_;
  std::string tape_;
  std::string state_;
  std::string control_;
  std::string events_;
};

}  // namespace vp
