// What an end-to-end test needs: the driver as a host loads it, and a virtual printer on a pty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kovrat5.h"
#include "vprinter/launch/TVPrinterProcess.h"

namespace kovra::e2e {

// The nine exports, taken with dlsym from a private copy of the built library.
class TDriver {
 public:
  TDriver();  // copies the library into a fresh folder and loads it
  ~TDriver();
  TDriver(const TDriver&) = delete;
  TDriver& operator=(const TDriver&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string LogPath(int number) const;
  std::string XmlLogPath(int number) const;
  std::string Log(int number) const;

  KOVRAT5_PFN_UFRMaxProtocolSupported MaxProtocolSupported = nullptr;
  KOVRAT5_PFN_UFRInit Init = nullptr;
  KOVRAT5_PFN_UFRDone Done = nullptr;
  KOVRAT5_PFN_UFRGetOptions GetOptions = nullptr;
  KOVRAT5_PFN_UFRGetStatus GetStatus = nullptr;
  KOVRAT5_PFN_UFRUnfiscalPrint UnfiscalPrint = nullptr;
  KOVRAT5_PFN_UFRFiscalDocument FiscalDocument = nullptr;
  KOVRAT5_PFN_UFRCustomerDisplay CustomerDisplay = nullptr;
  KOVRAT5_PFN_UFRGetLastLogicError GetLastLogicError = nullptr;

  // The last error as the host reads it: code and text (code page 1251 bytes).
  struct TLastError {
    int32_t code;
    std::string text;
  };
  TLastError LastError(int32_t number) const;

  // The parameter XML for a port.
  static std::string Params(const std::string& port, int logLevel = 2, int pswReport = 0,
                            int pswCashier = 0);

 private:
  std::string dir_;
  void* handle_ = nullptr;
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
std::string Cp1251ToUtf8(const std::string& text);

}  // namespace kovra::e2e
