// A virtual printer of kovrad's own: a vprinter process on a pseudo-terminal, with its paper
// tape, its event log and its control socket in a folder. Linux only; elsewhere Start says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovrad {

class TSimPrinter {
 public:
  TSimPrinter() = default;
  ~TSimPrinter();
  TSimPrinter(const TSimPrinter&) = delete;
  TSimPrinter& operator=(const TSimPrinter&) = delete;

  // Runs `program` with its files in `folder` (made if missing; a tape already there is
  // continued) and waits until it is ready. False with the reason.
  bool Start(const std::string& program, const std::string& folder, const std::string& serial,
             const std::vector<std::string>& extraArgs, std::string& error);
  void Stop();

  const std::string& Device() const { return device_; }  // the pty, the driver's port
  const std::string& TapePath() const { return tape_; }
  const std::string& EventsPath() const { return events_; }
  // One control line; false when the printer refused it or could not be reached. The
  // printer's answer (or the reason) in reply.
  bool Control(const std::string& line, std::string& reply) const;

 private:
  int64_t pid_ = -1;
  std::string device_, tape_, events_, control_;
};

}  // namespace kovrad
