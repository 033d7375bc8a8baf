// A virtual printer of kovrad's own: a vprinter process on a pseudo-terminal, with its paper
// tape, its event log and its control socket in a folder. Linux only; elsewhere Start says so.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kovrad {

class TSimPrinter {
 public:
  TSimPrinter();
  ~TSimPrinter();
  TSimPrinter(const TSimPrinter&) = delete;
  TSimPrinter& operator=(const TSimPrinter&) = delete;

  // Runs `program` with its files in `folder` (made if missing; a tape already there is
  // continued) and waits until it is ready. False with the reason.
  bool Start(const std::string& program, const std::string& folder, const std::string& serial,
             const std::vector<std::string>& extraArgs, std::string& error);
  void Stop();
  // False once the process has ended (it died or was killed).
  bool Alive() const;
  // Starts a printer that ended again with the same files and options: it keeps its tape and
  // its port's name, so the driver finds it again. False with the reason.
  bool Restart(std::string& error);

  const std::string& Device() const;  // the port's name: a link to the pty, the driver's port
  const std::string& TapePath() const;
  const std::string& EventsPath() const;
  // One control line; false when the printer refused it or could not be reached. The
  // printer's answer (or the reason) in reply.
  bool Control(const std::string& line, std::string& reply) const;

 private:
  struct TImpl;  // the vprinter process, where there is one
  std::unique_ptr<TImpl> impl_;
};

}  // namespace kovrad
