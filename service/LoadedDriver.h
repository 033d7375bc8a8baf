// The printer driver kovrad loaded, as its printers' workers call it.
#pragma once

#include "Driver.h"
#include "core/PrinterDriver.h"

namespace kovrad {

class TLoadedDriver final : public TPrinterDriver {
 public:
  explicit TLoadedDriver(TDriver& library) : library_(library) {}

  int32_t Init(int32_t number, const std::string& parametersXml, KOVRAT5_DIALOG dialog) override;
  void Done(int32_t number) override;
  int32_t FiscalDocument(int32_t number, const std::string& xml) override;
  int32_t UnfiscalPrint(int32_t number, const std::string& xml) override;
  int32_t CustomerDisplay(int32_t number, const std::string& xml) override;
  TPrinterStatus Status(int32_t number) override;
  TPrinterStatus Poll(int32_t number) override;
  TDriverError LastError(int32_t number) override;
  TLogMark LogMark(int32_t number) override;
  std::string LogSince(int32_t number, const TLogMark& mark) override;

  // The library's path as it was loaded: the driver names its logs after it.
  void SetLibraryPath(std::string path) { libraryPath_ = std::move(path); }

 private:
  TDriver& library_;
  std::string libraryPath_;
};

}  // namespace kovrad
