// One printer as the host addresses it by a device number: its parameters, its last error
// and its start-up. It wires the log, the link and the session of the documents together.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Result.h"
#include "device/Environment.h"
#include "device/TMsgList.h"
#include "device/TSession.h"
#include "link/TLink.h"
#include "log/TLog.h"
#include "platform/callconv.h"

namespace kovra {

// The host's dialog function: module handle, device number, 1, 1, the dialog record.
using TDialogCallback = int32_t(KOVRA_STDCALL*)(uintptr_t module, int32_t number, int32_t a,
                                                int32_t b, void* record);

// What Init reads from the host's parameter text.
struct TParameters {
  int32_t logLevel = 0;
  std::string portName;
  TPasswords passwords;
};

class TDevice {
 public:
  TDevice(int32_t number, const TDeviceEnvironment& environment);
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;

  // ---- Init, in the two steps whose failures differ: 302, and 1 or the printer's ----
  // Reads the parameters and writes the log's banner; throws TXmlError on unreadable text.
  void ReadParameters(const char* parameters, TDialogCallback callback);
  // Opens the port and starts the printer up.
  TResult Start();
  TResult OpenPort();
  // Waits until the printer answers, however long, and prepares it for documents.
  void Startup();
  // The instance's end in the log; the port is closed.
  void Stop();

  // ---- the exports' operations ----
  TResult FiscalDocument(const char* text, int32_t* result);
  TResult UnfiscalPrint(const char* text);
  TResult CustomerDisplay(const char* text);
  TResult GetOptions(void* options, uint8_t* driverName, int32_t driverNameMax, uint8_t* version,
                     int32_t versionMax, uint8_t* portName, int32_t portNameMax);
  TResult GetStatus(void* status, uint32_t flags);
  void CopyLastError(void* record) const;
  void ClearLastError() { session_.LastError().Clear(); }
  // Sets the last error and logs it as a stamped level-0 line.
  TResult Fail(TResult code, std::string_view message) { return session_.Fail(code, message); }
  void FlushLog() { log_.FlushLog(); }

  int32_t Number() const { return number_; }
  const TParameters& Parameters() const { return parameters_; }
  const TLastError& LastError() const { return session_.LastError(); }
  // The printer's serial number (code page 1251) as start-up read it; empty before.
  const std::string& SerialNumber() const { return serialNumber_; }
  TSession& Session() { return session_; }
  TLog& Log() { return log_; }

 private:
  void LogPrinterState();
  void ShowDialog();

  int32_t number_;
  TDeviceEnvironment environment_;
  TDialogCallback dialogCallback_ = nullptr;
  TParameters parameters_;
  std::string serialNumber_;
  TMsgList messages_;
  TLog log_;
  TLink link_;
  TSession session_;
};

}  // namespace kovra
