// What a printer's worker asks of the driver, and nothing else: kovrad's loaded library
// behind it in service, a scripted one in the tests.
#pragma once

#include <cstdint>
#include <string>

#include "Driver.h"
#include "Kinds.h"
#include "core/DriverLog.h"
#include "kovrat5.h"

namespace kovrad {

class TPrinterDriver {
 public:
  virtual ~TPrinterDriver() = default;

  virtual int32_t Init(int32_t number, const std::string& parametersXml, KOVRAT5_DIALOG dialog) = 0;
  virtual void Done(int32_t number) = 0;
  virtual int32_t FiscalDocument(int32_t number, const std::string& xml) = 0;
  virtual int32_t UnfiscalPrint(int32_t number, const std::string& xml) = 0;
  virtual int32_t CustomerDisplay(int32_t number, const std::string& xml) = 0;
  virtual TPrinterStatus Status(int32_t number) = 0;
  // The cheapest question the printer answers (one exchange): is it there, its shift.
  virtual TPrinterStatus Poll(int32_t number) = 0;
  virtual TDriverError LastError(int32_t number) = 0;
  // The driver's text log of the device: where it stands, and what was written since.
  virtual TLogMark LogMark(int32_t) { return {}; }
  virtual std::string LogSince(int32_t, const TLogMark&) { return {}; }

  // The call a document of this kind is printed with (a drawer is an unfiscal print).
  int32_t Print(int32_t number, TDriverCall call, const std::string& xml) {
    switch (call) {
      case TDriverCall::Fiscal: return FiscalDocument(number, xml);
      case TDriverCall::Unfiscal: return UnfiscalPrint(number, xml);
      case TDriverCall::Display: return CustomerDisplay(number, xml);
    }
    return KOVRAT5_BAD_DOCUMENT;
  }
};

// The results that mean the printer was not reached: the line is silent or the port failed.
inline bool LineFailed(int32_t result) {
  return result == KOVRAT5_NO_CONNECTION || result == KOVRAT5_PORT_ERROR;
}

}  // namespace kovrad
