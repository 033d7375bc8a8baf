// The printer's start-up: wait until it answers, log what it is, put it on-line, clear what a
// previous session left open, and log its date and time.
#include <cstdio>
#include <cstring>

#include "device/TDevice.h"
#include "documents/Documents.h"
#include "link/Protocol.h"
#include "platform/module.h"
#include "text/Common.h"

namespace kovra {

namespace {
constexpr uint32_t kDialogRecordSize = 524;
constexpr int kSerialNumberData = 2;
constexpr int kSerialNumberLength = 19;

std::string Hex2(uint8_t b) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

// The three BCD bytes of a date or time reply, joined by the separator.
std::string BcdTriple(const TReply& reply, char separator) {
  return Hex2(reply.ReplyByte(0)) + separator + Hex2(reply.ReplyByte(1)) + separator +
         Hex2(reply.ReplyByte(2));
}

// The log's texts of the printer's state, in code page 1251 (as the library has them).
constexpr const char* kFiscalised = "\xD4\xE8\xF1\xEA\xE0\xEB\xE8\xE7\xE8\xF0\xEE\xE2\xE0\xED";
constexpr const char* kNotFiscalised =
    "\xCD\xE5 \xF4\xE8\xF1\xEA\xE0\xEB\xE8\xE7\xE8\xF0\xEE\xE2\xE0\xED";
constexpr const char* kShiftOpen = "\xD1\xEC\xE5\xED\xE0 \xEE\xF2\xEA\xF0\xFB\xF2\xE0";
constexpr const char* kShiftClosed = "\xD1\xEC\xE5\xED\xE0 \xE7\xE0\xEA\xF0\xFB\xF2\xE0";
constexpr const char* kReceiptOpen = "\xCE\xF2\xEA\xF0\xFB\xF2 \xF7\xE5\xEA";
constexpr const char* kNonFiscalOpen =
    "\xCE\xF2\xEA\xF0\xFB\xF2 \xF1\xEB\xF3\xE6\xE5\xE1\xED\xFB\xE9 \xE4\xEE\xEA\xF3\xEC\xE5\xED"
    "\xF2";
constexpr const char* kOnline = "\xD0\xE5\xE6\xE8\xEC on-line \xF7\xE5\xEA\xE0";
constexpr const char* kBuffered =
    "\xD0\xE5\xE6\xE8\xEC \xE1\xF3\xF4\xE5\xF0\xE8\xE7\xE0\xF6\xE8\xE8 \xF7\xE5\xEA\xE0 - "
    "\xEF\xE5\xF0\xE5\xEA\xEB\xFE\xF7\xE8\xEC \xED\xE0 on-line...";
}  // namespace

void TDevice::ShowDialog() {
  uint8_t record[kDialogRecordSize] = {};
  std::memcpy(record, &kDialogRecordSize, 4);
  LastError().Text().WriteTo(record + 4);
  record[516] = 1;
  const uint16_t four = 4;
  std::memcpy(record + 518, &four, 2);
  log_.LogStamped(0, "Dialog \"" + Cp1251ToUtf8(LastError().Text().View()) + "\"");
  log_.FlushLog();
  // Without a dialog function there is nobody to ask; the waiting goes on all the same.
  if (dialogCallback_) dialogCallback_(LibraryModuleHandle(), number_, 1, 1, record);
}

// What the status reply says of the printer, and its switch to on-line mode when it buffers.
void TDevice::LogPrinterState() {
  const TReply& reply = session_.Reply();
  uint8_t serial[kSerialNumberLength];
  reply.ReplyBytes(serial, kSerialNumberData, sizeof serial);
  serialNumber_ =
      PrinterTextToCp1251(std::string_view(reinterpret_cast<char*>(serial), sizeof serial));
  log_.LogLine(1, "Serial: " + Cp1251ToUtf8(serialNumber_));
  log_.LogLine(1, Cp1251ToUtf8(reply.Fiscalised() ? kFiscalised : kNotFiscalised));
  log_.LogLine(1, Cp1251ToUtf8(reply.ShiftOpen() ? kShiftOpen : kShiftClosed));
  if (reply.ReceiptOpen()) log_.LogLine(1, Cp1251ToUtf8(kReceiptOpen));
  if (reply.NonFiscalOpen()) log_.LogLine(1, Cp1251ToUtf8(kNonFiscalOpen));
  if (reply.OnlineMode()) return log_.LogLine(1, Cp1251ToUtf8(kOnline));
  log_.LogLine(1, Cp1251ToUtf8(kBuffered));
  // Whatever comes of it, start-up goes on: the mode is not read back.
  session_.Transmit(session_.BeginCommand(Cmd::kOnlineMode));
}

void TDevice::Startup() {
  const TCommand status = session_.BeginCommand(Cmd::kStatus);
  while (session_.Execute(status) != Res::kOk) ShowDialog();
  log_.LogStamped(1, "FP found.");
  LogPrinterState();

  while (ClosePendingDocuments(session_) != Res::kOk) ShowDialog();

  if (session_.Execute(session_.BeginCommand(Cmd::kReadDate)) == Res::kOk) {
    log_.LogStamped(1, "FR Date: " + BcdTriple(session_.Reply(), '.'));
  }
  if (session_.Execute(session_.BeginCommand(Cmd::kReadTime)) == Res::kOk) {
    log_.LogStamped(1, "FR Time: " + BcdTriple(session_.Reply(), ':'));
  }
  log_.FlushLog();
}

}  // namespace kovra
