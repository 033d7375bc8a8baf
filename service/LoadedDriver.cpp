/*
 * Passes the calls of the printers' workers on to the loaded library, handing it each std::string
 * as a C pointer and returning its answers unchanged. The two log calls don't ask the library:
 * they read the driver's own log file, whose place comes from the library's path and the printer
 * number, so SetLibraryPath has to run before they can find anything.
 */
#include "LoadedDriver.h"

namespace kovrad {

int32_t TLoadedDriver::Init(int32_t number, const std::string& parametersXml,
                            KOVRAT5_DIALOG dialog) {
  return library_.Init(number, parametersXml.c_str(), dialog, 0);
}

void TLoadedDriver::Done(int32_t number) {
  library_.Done(number);
}

int32_t TLoadedDriver::FiscalDocument(int32_t number, const std::string& xml) {
  int32_t ignored = 0;
  return library_.FiscalDocument(number, xml.c_str(), 0, &ignored);
}

int32_t TLoadedDriver::UnfiscalPrint(int32_t number, const std::string& xml) {
  return library_.UnfiscalPrint(number, xml.c_str(), 0);
}

int32_t TLoadedDriver::CustomerDisplay(int32_t number, const std::string& xml) {
  return library_.CustomerDisplay(number, xml.c_str(), 0);
}

TPrinterStatus TLoadedDriver::Status(int32_t number) {
  return library_.Status(number);
}

TPrinterStatus TLoadedDriver::Poll(int32_t number) {
  // Without the drawer's cash: the status request alone.
  return library_.Status(number, 0);
}

TDriverError TLoadedDriver::LastError(int32_t number) {
  return library_.LastError(number);
}

TLogMark TLoadedDriver::LogMark(int32_t number) {
  // Without a path no log can be located: the mark is then a default one, and LogSince gives an
  // empty text.
  if (libraryPath_.empty()) return {};
  return TDriverLog(TDriverLog::PathFor(libraryPath_, number)).Mark();
}

std::string TLoadedDriver::LogSince(int32_t number, const TLogMark& mark) {
  if (libraryPath_.empty()) return {};
  return TDriverLog(TDriverLog::PathFor(libraryPath_, number)).Since(mark);
}

}  // namespace kovrad
