// The printer's fiscal side: a command body in, the reply body out. It keeps the fiscal state
// (the shift, the open receipt, the drawer, the counters, the Z reports), refuses what the
// real printer refuses, and prints onto its tape. It knows nothing of frames, faults or time
// on the line: the link emulator (TVirtualPrinter) owns it and does that.
//
// Conventions of this printer where the wire leaves room:
// - Money is in hundredths, quantities in thousandths (the item's decimals byte, normally 3).
// - Discount amounts are sign-and-magnitude: negative reduces the item or the receipt (a
//   discount), positive adds to it (a surcharge).
// - Replies to items and discounts: data 0-3 the line's amount, data 4-7 the receipt total.
//   Replies to payments: data 0-3 the change given, data 4-7 the amount still due.
// - Payment types: 0 cash, 1 card, 2 credit, 3 cheque. Only cash gives change; the closing
//   payment (amount 80000000 hex) pays whatever is due in its type.
// - The shift opens with the first receipt and closes with the Z report; after 24 hours of
//   printer time it reports ShiftExpired in every reply and takes no more items or cash
//   movements (error 41) until the Z report. A Z report with no shift open prints a zero report.
// - A refused command changes nothing; its reply carries no data.
// - Buffered receipt mode holds a receipt's lines and prints them when the receipt closes.
//
// Not thread-safe: one caller at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "DateTime.h"
#include "FiscalState.h"
#include "Framing.h"
#include "PrinterClock.h"
#include "Protocol.h"
#include "Tape.h"

namespace vp {

struct TPrinterConfig {
  std::string serialNumber = "KV5T-2024-000000001";  // printer code page; padded/cut to 19
  bool fiscalised = true;
  bool onlineMode = true;
  bool displayConnected = true;
  uint16_t pswCashier = 0;
  uint16_t pswReport = 0;
  TDateTime dateTime{2024, 1, 15, 9, 0, 0};
  // Timing of the answers on the line. All zero by default: an instant, deterministic printer.
  uint32_t ackDelayMs = 0;       // before ACK or NAK
  uint32_t replyDelayMs = 0;     // before the reply packet
  uint32_t synIntervalMs = 100;  // between SYN bytes while working
  uint32_t printMsPerLine = 0;   // working time per tape line printed, spent sending SYN
  size_t tapeMaxLines = 0;       // 0 keeps every line; otherwise the oldest go first
};

// A status or error forced on a command by a fault: the command is refused with it (queries
// still carry their data).
struct TForcedAnswer {
  bool forced = false;
  uint8_t status = 0;
  uint8_t error = 0;
};

class TFiscalMachine {
 public:
  static constexpr size_t kSerialLength = 19;
  static constexpr size_t kMaxReceiptLines = 500;
  static constexpr size_t kMaxArticles = 10000;
  static constexpr uint64_t kMaxDrawerCash = (uint64_t{1} << 40) - 1;
  static constexpr int64_t kShiftLimitMs = 24LL * 3600 * 1000;

  explicit TFiscalMachine(const TPrinterConfig& config);
  TFiscalMachine(const TFiscalMachine&) = delete;
  TFiscalMachine& operator=(const TFiscalMachine&) = delete;

  // A body with a good checksum: letter, code, parameters, checksum. printedLines says how
  // many tape lines the command printed (the time a real printer spends busy).
  TBytes Execute(const TBytes& body, const TForcedAnswer& forced, uint32_t& printedLines);
  // Times a command was carried out or refused.
  uint32_t CommandCount(uint8_t code) const { return commandCount_[code]; }
  // Goes up whenever the memory may have changed: the moment to save it.
  uint64_t Revision() const { return revision_; }

  // ---- the memory, whole: what the state file keeps ----
  const TFiscalState& Memory() const { return s_; }
  void Restore(TFiscalState memory);

  // ---- conditions, clock, settings and starting states ----
  void SetPaperOut(bool out) { paperOut_ = out; }
  bool PaperOut() const { return paperOut_; }
  TPrinterClock& Clock() { return clock_; }
  int64_t NowMs() const { return clock_.NowMs(); }
  TDateTime DateTime() const { return clock_.Now(); }
  void SetDateTime(const TDateTime& dt);  // an open shift keeps its length
  void AdvanceTime(uint64_t ms) { clock_.Advance(ms); }
  void SetSerialNumber(std::string_view printerText);
  std::string SerialNumber() const { return s_.serial; }  // 19 bytes, printer code page
  void SetFiscalised(bool on) { s_.fiscalised = on; }
  void SetOnlineMode(bool on) { s_.online = on; }
  void SetPasswords(uint16_t cashier, uint16_t report);
  void SetDisplayConnected(bool on) { displayConnected_ = on; }
  void OpenShift();
  void OpenReceipt(TReceiptKind kind);  // an empty receipt, as one left over from a crash
  void OpenNonFiscal();
  void SetDrawerCash(uint64_t amount);

  // ---- state ----
  bool Fiscalised() const { return s_.fiscalised; }
  bool OnlineMode() const { return s_.online; }
  bool ShiftOpen() const { return s_.shiftOpen; }
  bool ShiftExpired() const;
  TDateTime ShiftStart() const { return FromMilliseconds(s_.shiftStartMs); }
  bool ReceiptOpen() const { return s_.receipt.kind != TReceiptKind::None; }
  TReceiptKind ReceiptKind() const { return s_.receipt.kind; }
  int64_t ReceiptTotal() const { return s_.receipt.total; }
  int64_t ReceiptDue() const { return s_.receipt.total - s_.receipt.paid; }
  size_t ReceiptItems() const { return s_.receipt.items.size(); }
  bool NonFiscalOpen() const { return s_.nonFiscalOpen; }
  uint64_t DrawerCash() const { return s_.drawerCash; }
  uint32_t DrawerOpenings() const { return s_.drawerOpenings; }
  std::string DisplayLine(int line) const;  // UTF-8
  std::string OperatorName() const;         // UTF-8
  uint32_t LastReceiptNumber() const { return s_.receiptCounter; }
  uint32_t ZReportCount() const { return s_.zCounter; }
  uint16_t ModeWord() const;
  uint8_t StateByte() const;
  // key=value lines, from paper to shift_returns.
  std::string Describe() const;

  // ---- the paper tape and what leaves no trace on it ----
  TTape& Tape() { return tape_; }
  const TTape& Tape() const { return tape_; }
  // Called when the customer display changes (the line's number and its UTF-8 text) and when
  // the drawer opens (line -1, empty text).
  void SetPeripheralSink(std::function<void(int line, const std::string& text)> sink) {
    peripheralSink_ = std::move(sink);
  }

 private:
  struct TResult {
    uint8_t status = 0;
    uint8_t error = 0;
    TBytes data;
    bool Refused() const { return error != 0 || (status & status::kCommandRejected); }
  };
  class TParams;
  using THandler = void (TFiscalMachine::*)(uint8_t code, TParams& p, TResult& r);
  struct TCommand {
    uint8_t code;
    THandler handler;
    bool query;  // reads only: a forced refusal still carries its data
  };
  static const TCommand kCommands[];
  static const TCommand* FindCommand(uint8_t code);

  uint8_t ConditionBits(uint8_t code) const;
  bool Allowed(TResult& r, bool needsNoReceipt, bool prints);

  // Commands.cpp
  void CmdStatus(uint8_t code, TParams& p, TResult& r);
  void CmdDate(uint8_t code, TParams& p, TResult& r);
  void CmdOperator(uint8_t code, TParams& p, TResult& r);
  void CmdCash(uint8_t code, TParams& p, TResult& r);
  void CmdDrawerCash(uint8_t code, TParams& p, TResult& r);
  void CmdDisplay(uint8_t code, TParams& p, TResult& r);
  void CmdDrawer(uint8_t code, TParams& p, TResult& r);
  void CmdOnline(uint8_t code, TParams& p, TResult& r);
  void CmdText(uint8_t code, TParams& p, TResult& r);
  // Receipt.cpp
  void CmdItem(uint8_t code, TParams& p, TResult& r);
  uint8_t ItemRefusal(const TItem& item, bool isReturn) const;
  void CmdDiscount(uint8_t code, TParams& p, TResult& r);
  void CmdPayment(uint8_t code, TParams& p, TResult& r);
  uint8_t CashPaymentRefusal(int64_t cash) const;
  void CmdAnnul(uint8_t code, TParams& p, TResult& r);
  void PrintReceiptHeader();
  void CloseReceipt(int64_t change);
  void AddToShift(const TReceipt& receipt);
  // Reports.cpp
  void CmdReport(uint8_t code, TParams& p, TResult& r);
  void PrintXReport();
  void PrintZReport();
  void PrintArticlesReport();
  void PrintDateReport(bool detailed, const TDateTime& from, const TDateTime& to);
  void PrintNumbersReport(uint16_t first, uint16_t last);
  void PrintTotals(const TTotals& t, bool detailed);
  void PrintZList(const std::vector<const TZRecord*>& list, bool detailed);

  // The tape, or the open buffered receipt's held lines.
  void Print(const std::string& line);
  void PrintRule(char c = '=') { Print(TapeRule(c)); }
  void PrintColumns(const std::string& left, const std::string& right) {
    Print(TapeColumns(left, right));
  }
  void PrintCentered(const std::string& text) { Print(TapeCentered(text)); }
  void PrintStamp() { Print(FormatDateTime(DateTime())); }

  TFiscalState s_;
  TPrinterClock clock_;
  TTape tape_;
  uint16_t pswCashier_;
  uint16_t pswReport_;
  bool displayConnected_;
  bool paperOut_ = false;
  std::array<uint32_t, 256> commandCount_{};
  uint64_t revision_ = 0;
  std::function<void(int, const std::string&)> peripheralSink_;
};

}  // namespace vp
