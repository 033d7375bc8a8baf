// Judging a reply: the result code and the message the host gets for it.
#include "device/TDevice.h"
#include "text/Common.h"

namespace kovra {

namespace {
constexpr char kSeparator = '\\';
}

std::string TDevice::PrinterErrorText(uint8_t code) const {
  return Messages.Lookup(20 + code);
}

std::string TDevice::DescribeStatus() const {
  const uint8_t status = StatusByte();
  if (status & 0x01) return Messages.Lookup(4);
  if (status & 0x02) return Messages.Lookup(5);
  if (status & 0x04) {
    return Messages.Lookup(6) + kSeparator + PrinterErrorText(PrinterError() == 8 ? 8 : 4) +
           kSeparator + Messages.Lookup(7);
  }
  if (status & 0x08) {
    return Messages.Lookup(6) + kSeparator + Messages.Lookup(8) + kSeparator + Messages.Lookup(7);
  }
  if (status & 0x10) return Messages.Lookup(9);
  if (status & 0x20) return Messages.Lookup(10);
  if (status & 0x40) return Messages.Lookup(11);
  if (status & 0x80) {
    return (PrinterError() == 16 ? PrinterErrorText(16) : Messages.Lookup(12)) +
           " (F=" + std::to_string(CommandEcho()) + ")";
  }
  return {};
}

int32_t TDevice::Execute() {
  int32_t result = Res::kOk;
  std::string text;
  if (Transmit() != Link::kReplied) {
    result = Res::kNoReply;
    text = Messages.Lookup(1);
  } else if (CommandEcho() != Cmd::kStatus) {
    bool flagged = StatusByte() != 0;
    if (flagged && (StatusByte() & 0xC7) == 0) {
      if (ClockFault() && (CommandEcho() == 1 || CommandEcho() == 2)) flagged = false;
      if (NoDisplay() && CommandEcho() == Cmd::kDisplayLine) flagged = false;
      if (ShiftExpired() && CommandEcho() == Cmd::kZReport) flagged = false;
    }
    if (flagged) {
      result = Res::kPrinterReports;
      text = DescribeStatus();
    } else if (PrinterError() != 0) {
      result = Res::kPrinterReports;
      text = Messages.Lookup(2) + " " + std::to_string(PrinterError()) + ". " +
             PrinterErrorText(PrinterError());
    }
  }
  LastErrorCode = result;
  LastErrorText = text;
  if (result != Res::kOk) LogLine(2, "Err. " + Cp1251ToUtf8(LastErrorText.View()));
  return result;
}

}  // namespace kovra
