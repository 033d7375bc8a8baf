#include "device/Results.h"

#include "device/Messages.h"
#include "link/Protocol.h"

namespace kovra {

namespace {
constexpr char kSeparator = '\\';
// The status bits that fail whatever the command.
constexpr uint8_t kAlwaysFailing = 0xC7;

std::string PrinterErrorText(const TMsgList& messages, uint8_t code) {
  return messages.Lookup(Msg::kPrinterErrors + code);
}

// A fatal fault: the fault's own text between the two general ones.
std::string Fatal(const TMsgList& messages, const std::string& fault) {
  return messages.Lookup(Msg::kFatal) + kSeparator + fault + kSeparator +
         messages.Lookup(Msg::kCallService);
}

// A status that the command it comes with expects is no failure of it: a clock fault for the
// date commands, no display for a display line, an expired shift for the Z report that ends it.
// One such bit excuses the others of the three; the remaining bits always fail.
bool Expected(const TReply& reply) {
  const uint8_t echo = reply.CommandEcho();
  if ((reply.StatusByte() & kAlwaysFailing) != 0) return false;
  return (reply.ClockFault() && (echo == Cmd::kReadDate || echo == Cmd::kSetDate)) ||
         (reply.NoDisplay() && echo == Cmd::kDisplayLine) ||
         (reply.ShiftExpired() && echo == Cmd::kZReport);
}
}  // namespace

std::string DescribeStatus(const TReply& reply, const TMsgList& messages) {
  if (reply.NotReady()) return messages.Lookup(Msg::kNotReady);
  if (reply.NoPaper()) return messages.Lookup(Msg::kNoPaper);
  if (reply.FiscalMemoryFault()) {
    const bool full = reply.PrinterError() == Msg::kErrorFiscalMemoryFull;
    return Fatal(messages, PrinterErrorText(messages, full ? Msg::kErrorFiscalMemoryFull
                                                           : Msg::kErrorFiscalMemoryFault));
  }
  if (reply.ClockFault()) return Fatal(messages, messages.Lookup(Msg::kClockFault));
  if (reply.NoDisplay()) return messages.Lookup(Msg::kNoDisplay);
  if (reply.ShiftExpired()) return messages.Lookup(Msg::kShiftExpired);
  if (reply.PowerFault()) return messages.Lookup(Msg::kPowerFault);
  if (reply.CommandRejected()) {
    const bool mode = reply.PrinterError() == Msg::kErrorNotInThisMode;
    return (mode ? PrinterErrorText(messages, Msg::kErrorNotInThisMode)
                 : messages.Lookup(Msg::kNoSuchFunction)) +
           " (F=" + std::to_string(reply.CommandEcho()) + ")";
  }
  return {};
}

TJudgement JudgeReply(const TReply& reply, const TMsgList& messages) {
  if (reply.CommandEcho() == Cmd::kStatus) return {};
  if (reply.StatusByte() != 0 && !Expected(reply)) {
    return {Res::kPrinterReports, DescribeStatus(reply, messages)};
  }
  if (reply.PrinterError() != 0) {
    return {Res::kPrinterReports, messages.Lookup(Msg::kError) + " " +
                                      std::to_string(reply.PrinterError()) + ". " +
                                      PrinterErrorText(messages, reply.PrinterError())};
  }
  return {};
}

}  // namespace kovra
