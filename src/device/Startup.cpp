// The printer's start-up: wait until it answers, log what it is, put it on-line, clear what a
// previous session left open.
#include <cstdio>
#include <cstring>

#include "device/TDevice.h"
#include "platform/module.h"
#include "text/Common.h"

namespace kovra {

namespace {
constexpr uint32_t kDialogRecordSize = 524;

std::string Hex2(uint8_t b) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}
}  // namespace

void TDevice::ShowDialog() {
  uint8_t record[kDialogRecordSize] = {};
  std::memcpy(record, &kDialogRecordSize, 4);
  LastErrorText.WriteTo(record + 4);
  record[516] = 1;
  const uint16_t four = 4;
  std::memcpy(record + 518, &four, 2);
  LogStamped(0, "Dialog \"" + Cp1251ToUtf8(LastErrorText.View()) + "\"");
  FlushLog();
  // Without a dialog function there is nobody to ask; the waiting goes on all the same.
  if (DialogCallback) DialogCallback(LibraryModuleHandle(), Number, 1, 1, record);
}

int32_t TDevice::ClosePendingDocuments() {
  SimpleCommand(Cmd::kStatus);
  int32_t result = Execute();
  if (result != Res::kOk) return result;
  if (ReceiptOpen()) {
    LogLine(1, "Check is opened. Annulate...");
    SimpleCommand(Cmd::kAnnulReceipt);
    return Execute();
  }
  if (NonFiscalOpen()) {
    LogLine(1, "Not fiscal document is opened. Close...");
    BeginCommand(Cmd::kTextLine);
    PutByte(0xFF);
    EndCommand();
    return Execute();
  }
  return Res::kOk;
}

void TDevice::Startup() {
  SimpleCommand(Cmd::kStatus);
  while (Execute() != Res::kOk) ShowDialog();
  LogStamped(1, "FP found.");

  uint8_t serial[19];
  ReplyBytes(serial, 2, sizeof serial);
  SerialNumber =
      PrinterTextToCp1251(std::string_view(reinterpret_cast<char*>(serial), sizeof serial));
  LogLine(1, "Serial: " + Cp1251ToUtf8(SerialNumber));

  LogLine(1, Cp1251ToUtf8(Fiscalised() ? "\xD4\xE8\xF1\xEA\xE0\xEB\xE8\xE7\xE8\xF0\xEE\xE2\xE0\xED"
                                       : "\xCD\xE5 \xF4\xE8\xF1\xEA\xE0\xEB\xE8\xE7\xE8\xF0\xEE"
                                         "\xE2\xE0\xED"));
  LogLine(1, Cp1251ToUtf8(ShiftOpen() ? "\xD1\xEC\xE5\xED\xE0 \xEE\xF2\xEA\xF0\xFB\xF2\xE0"
                                      : "\xD1\xEC\xE5\xED\xE0 \xE7\xE0\xEA\xF0\xFB\xF2\xE0"));
  if (ReceiptOpen()) LogLine(1, Cp1251ToUtf8("\xCE\xF2\xEA\xF0\xFB\xF2 \xF7\xE5\xEA"));
  if (NonFiscalOpen()) {
    LogLine(1, Cp1251ToUtf8("\xCE\xF2\xEA\xF0\xFB\xF2 \xF1\xEB\xF3\xE6\xE5\xE1\xED\xFB\xE9 "
                            "\xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2"));
  }
  if (OnlineMode()) {
    LogLine(1, Cp1251ToUtf8("\xD0\xE5\xE6\xE8\xEC on-line \xF7\xE5\xEA\xE0"));
  } else {
    LogLine(1, Cp1251ToUtf8("\xD0\xE5\xE6\xE8\xEC \xE1\xF3\xF4\xE5\xF0\xE8\xE7\xE0\xF6\xE8\xE8 "
                            "\xF7\xE5\xEA\xE0 - \xEF\xE5\xF0\xE5\xEA\xEB\xFE\xF7\xE8\xEC "
                            "\xED\xE0 on-line..."));
    // Whatever comes of it, start-up goes on: the mode is not read back.
    SimpleCommand(Cmd::kOnlineMode);
    Transmit();
  }

  while (ClosePendingDocuments() != Res::kOk) ShowDialog();

  SimpleCommand(Cmd::kReadDate);
  if (Execute() == Res::kOk) {
    LogStamped(
        1, "FR Date: " + Hex2(ReplyByte(0)) + "." + Hex2(ReplyByte(1)) + "." + Hex2(ReplyByte(2)));
  }
  SimpleCommand(Cmd::kReadTime);
  if (Execute() == Res::kOk) {
    LogStamped(
        1, "FR Time: " + Hex2(ReplyByte(0)) + ":" + Hex2(ReplyByte(1)) + ":" + Hex2(ReplyByte(2)));
  }
  FlushLog();
}

}  // namespace kovra
