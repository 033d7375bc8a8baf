// The runners: each makes one command's calls of the driver and shows what came of them.
#include "Runners.h"

#include <cstdio>

#include "Platform.h"
#include "host/Text.h"

namespace ufrctl {

namespace {

using host::FormatMoney;

// What cutting a call short leaves behind, for the interrupt's message.
const char kDocumentCut[] =
    "What the printer had accepted stays accepted. A receipt left open is annulled, and a\n"
    "non-fiscal slip closed, at the printer's next start-up (the next ufrctl run does it):\n"
    "send the whole document again.";
// For calls that only ask, so an interrupt does not advise sending anything again.
const char kQueryCut[] = "A query: nothing on the printer was changed.";

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Strips padding of spaces and zero bytes from the end only; spaces inside stay.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// Says what is under way, for an interrupt to tell.
void Calling(const std::string& call, const char* consequence) {
  // Must come before the driver's call: the interrupt handler only reads the finished text and
  // cannot put it together itself.
  SetInterruptNote("ufrctl: interrupted (Ctrl-C) during " + call + ".\n" + consequence + "\n");
}

// ---- the runners: the driver's calls and what they show

// The call is over: an interrupt from now on cuts nothing short.
int Finish(int32_t result) {
  // An empty note makes the handler fall back to its plain message.
  SetInterruptNote({});
  // The driver's code is not passed on as the exit status; any code but 0 becomes kExitFailed, and
  // the code itself is shown by the runner.
  return result == 0 ? kExitOk : kExitFailed;
}

}  // namespace

// The pattern the sending runners share: set the note, call the driver, show the result, and let
// Finish clear the note and choose the status.
int RunFiscal(const TDriver& driver, int32_t number, const TJob& job) {
  const std::string call = "UFRFiscalDocument(" + std::to_string(number) + ", " + job.label + ")";
  Calling(call, kDocumentCut);
  // The driver takes an address to write to here; what it writes is not used.
  int32_t unused = -1;
  const int32_t result = driver.FiscalDocument(number, job.document.c_str(), 0, &unused);
  ShowResult(driver, number, call, result);
  // The driver answers 0 even for a document it does nothing with. Finish is given kExitFailed in
  // place of that 0, so that a script does not take the document for printed.
  if (result == 0 && job.doesNothing) {
    std::printf("  the driver did nothing with it: see the note above\n");
    std::fflush(stdout);
    return Finish(kExitFailed);
  }
  return Finish(result);
}

// Goes as RunFiscal does, but the driver's result alone decides the status.
int RunUnfiscal(const TDriver& driver, int32_t number, const TJob& job) {
  const std::string call = "UFRUnfiscalPrint(" + std::to_string(number) + ", " + job.label + ")";
  Calling(call, kDocumentCut);
  const int32_t result = driver.UnfiscalPrint(number, job.document.c_str(), 0);
  ShowResult(driver, number, call, result);
  return Finish(result);
}

int RunDisplay(const TDriver& driver, int32_t number, const TJob& job) {
  const std::string call = "UFRCustomerDisplay(" + std::to_string(number) + ", " + job.label + ")";
  // Has a text of its own: a display leaves no document open to be annulled.
  Calling(call, "The display shows what reached it; send the lines again.");
  const int32_t result = driver.CustomerDisplay(number, job.document.c_str(), 0);
  ShowResult(driver, number, call, result);
  return Finish(result);
}

int RunStatus(const TDriver& driver, int32_t number, const TJob&) {
  const std::string call = "UFRGetStatus(" + std::to_string(number) + ", flags 00008000)";
  Calling(call, kQueryCut);
  const host::TPrinterStatus status = driver.Status(number);
  ShowResult(driver, number, call, status.result);
  // Indexed by status.shift, so the order matters: 0 closed, 1 open, 2 open too long. It is read
  // only when shiftKnown is set.
  static const char* const kShift[] = {"closed", "open",
                                       "open, and longer than allowed: a Z report is due"};
  // Each value is shown by its own flag and not by the result, so one the driver did not give is
  // left out rather than shown as zero or blank.
  if (status.shiftKnown) std::printf("  shift:          %s\n", kShift[status.shift]);
  if (status.serialKnown)
    std::printf("  serial number:  %s\n", Quoted(TrimRight(status.serialUtf8)).c_str());
  if (status.cashKnown)
    std::printf("  cash in drawer: %s\n", FormatMoney(status.cashInDrawer).c_str());
  std::fflush(stdout);
  return Finish(status.result);
}

// Sets no interrupt note. The fields are printed whatever the result is.
int RunOptions(const TDriver& driver, int32_t number, const TJob&) {
  const host::TDriverOptions o = driver.Options(number);
  ShowResult(driver, number, "UFRGetOptions(" + std::to_string(number) + ")", o.result);
  char flags[32];
  // The high half comes first, each padded to eight digits: high 1 and low 8000 (hex) give
  // 0000000100008000.
  std::snprintf(flags, sizeof flags, "%08X%08X", o.flagsHigh, o.flagsLow);
  std::printf("  driver:   %s\n", o.name.c_str());
  std::printf("  version:  %s\n", o.version.c_str());
  std::printf("  port:     %s\n", o.port.c_str());
  std::printf("  options:  %s (hex)\n", flags);
  std::printf("UFRMaxProtocolSupported() = %d\n", driver.MaxProtocolSupported());
  std::fflush(stdout);
  return Finish(o.result);
}

// Here the stored error is the answer itself, so it is printed directly rather than through
// ShowResult, and an error other than 0 makes the command end as failed.
int RunLastError(const TDriver& driver, int32_t number, const TJob&) {
  const host::TDriverError e = driver.LastError(number);
  std::printf("UFRGetLastLogicError(%d) = %d%s%s\n", number, e.code,
              e.messageUtf8.empty() ? "" : ": ", e.messageUtf8.c_str());
  std::fflush(stdout);
  return Finish(e.code);
}

void ShowResult(const TDriver& driver, int32_t number, const std::string& call, int32_t result) {
  const host::TDriverError e = driver.LastError(number);
  if (result == 0) {
    std::printf("%s = 0\n", call.c_str());
    // The call succeeded, yet a step after it may have failed (a receipt's closing payment,
    // the start-up's date and time): say so rather than hide it.
    if (e.code != 0)
      std::printf("  the driver's last error: %d: %s\n", e.code, e.messageUtf8.c_str());
  } else {
    // The last error's message is shown only when its code is the one returned. With result 5 and
    // last error 7 the message would describe something else, so the line ends after the colon.
    std::printf("%s = %d: %s\n", call.c_str(), result,
                e.code == result ? e.messageUtf8.c_str() : "");
  }
  std::fflush(stdout);
}

}  // namespace ufrctl
