// What an end-to-end test needs: the driver as a host loads it, and a virtual printer on a pty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/Cp1251.h"
#include "host/Driver.h"
#include "kovrat5.h"
#include "vprinter/launch/TVPrinterProcess.h"

namespace kovra::e2e {

// The nine exports, taken from a private copy of the built library (its logs are the test's).
class TDriverCopy : public host::TDriver {
 public:
  TDriverCopy();  // copies the library into a fresh folder and loads it
  ~TDriverCopy();
  TDriverCopy(const TDriverCopy&) = delete;
  TDriverCopy& operator=(const TDriverCopy&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string LogPath(int number) const;
  std::string XmlLogPath(int number) const;
  std::string Log(int number) const;

  // The parameter XML for a port.
  static std::string Params(const std::string& port, int logLevel = 2, int pswReport = 0,
                            int pswCashier = 0);

 private:
  std::string dir_;
};

// The virtual printer as a child process on a pty.
class TVPrinter {
 public:
  explicit TVPrinter(std::vector<std::string> args = {});
  ~TVPrinter();
  TVPrinter(const TVPrinter&) = delete;
  TVPrinter& operator=(const TVPrinter&) = delete;

  const std::string& Device() const { return process_.Device(); }
  const std::string& TapePath() const { return process_.TapePath(); }
  std::string Tape() const { return process_.Tape(); }
  // Sends a line to the printer's control socket (faults, power-off, power-on...) and waits
  // for its answer, so the change is in force when this returns.
  void Control(const std::string& line);
  void Stop() { process_.Stop(); }

 private:
  vp::TVPrinterProcess process_;
};

std::string ReadFile(const std::string& path);
using common::Cp1251ToUtf8;

}  // namespace kovra::e2e
