// The fiscal machine's settings, starting states and state queries. The commands are in
// Commands.cpp, Receipt.cpp and Reports.cpp.
#include "FiscalMachine.h"

#include <algorithm>

#include "PrinterText.h"

namespace vp {

TFiscalMachine::TFiscalMachine(const TPrinterConfig& config)
    : clock_(config.dateTime),
      tape_(config.tapeMaxLines),
      pswCashier_(config.pswCashier),
      pswReport_(config.pswReport),
      displayConnected_(config.displayConnected) {
  SetSerialNumber(config.serialNumber);
  s_.fiscalised = config.fiscalised;
  s_.online = config.onlineMode;
}

void TFiscalMachine::Restore(TFiscalState memory) {
  // The clock is not part of the memory, so the restored shiftStartMs is measured against whatever
  // time clock_ shows now.
  s_ = std::move(memory);
  // Serial is passed back through the setter so that a restored one of another length is again
  // exactly 19 bytes.
  SetSerialNumber(s_.serial);
  ++revision_;
}

void TFiscalMachine::SetDateTime(const TDateTime& dt) {
  // The age is taken before the clock moves, then subtracted from the new time. A shift opened at
  // 09:00 and set from 11:00 to 15:00 gets a start of 13:00 and stays two hours old, so changing
  // the clock cannot expire it.
  const int64_t shiftAge = NowMs() - s_.shiftStartMs;
  clock_.SetMs(ToMilliseconds(dt));
  if (s_.shiftOpen) s_.shiftStartMs = NowMs() - shiftAge;
}

void TFiscalMachine::SetSerialNumber(std::string_view printerText) {
  // The text is copied before s_.serial is assigned, because Restore passes a view of s_.serial
  // itself. Longer text loses its tail and shorter text is filled with blanks.
  std::string serial(printerText.substr(0, kSerialLength));
  serial.resize(kSerialLength, ' ');
  s_.serial = std::move(serial);
}

void TFiscalMachine::SetPasswords(uint16_t cashier, uint16_t report) {
  pswCashier_ = cashier;
  pswReport_ = report;
}

void TFiscalMachine::OpenShift() {
  // An open shift keeps its start time, which lets OpenReceipt call this for each receipt.
  if (s_.shiftOpen) return;
  s_.shiftOpen = true;
  s_.shiftStartMs = NowMs();
  ++revision_;
}

void TFiscalMachine::OpenReceipt(TReceiptKind kind) {
  if (kind == TReceiptKind::None || ReceiptOpen()) return;
  OpenShift();
  // Starting from a fresh TReceipt drops the items, payments and held lines of the previous one.
  s_.receipt = TReceipt{};
  s_.receipt.kind = kind;
  s_.receipt.number = ++s_.receiptCounter;
  // The mode is sampled once here, so SetOnlineMode does not change how an already open receipt
  // prints. Print looks at kind and holding, so both must be set before the header is printed.
  s_.receipt.holding = !s_.online;
  ++revision_;
  PrintReceiptHeader();
}

void TFiscalMachine::OpenNonFiscal() {
  if (s_.nonFiscalOpen) return;
  s_.nonFiscalOpen = true;
  ++revision_;
  PrintRule('=');
  PrintCentered("НЕФІСКАЛЬНИЙ ДОКУМЕНТ");
}

void TFiscalMachine::SetDrawerCash(uint64_t amount) {
  // Larger amounts are clamped to 2^40 - 1, the most that five bytes can carry.
  s_.drawerCash = std::min(amount, kMaxDrawerCash);
  ++revision_;
}

bool TFiscalMachine::ShiftExpired() const {
  // The limit is inclusive: a shift exactly 86,400,000 ms old has expired. A closed shift never
  // has, whatever its old start time.
  return s_.shiftOpen && NowMs() - s_.shiftStartMs >= kShiftLimitMs;
}

uint16_t TFiscalMachine::ModeWord() const {
  uint16_t word = 0;
  if (s_.online) word |= mode::kOnline;
  if (s_.nonFiscalOpen) word |= mode::kNonFiscalOpen;
  return word;
}

uint8_t TFiscalMachine::StateByte() const {
  uint8_t b = 0;
  if (s_.fiscalised) b |= state::kFiscalised;
  if (s_.shiftOpen) b |= state::kShiftOpen;
  if (ReceiptOpen()) b |= state::kReceiptOpen;
  return b;
}

uint8_t TFiscalMachine::ConditionBits(uint8_t code) const {
  uint8_t bits = 0;
  if (paperOut_) bits |= status::kNoPaper;
  // With the shift expired and the display missing, kStatus gets 0x20 | 0x10 = 0x30, while
  // kSaleItem gets only 0x20.
  if (ShiftExpired()) bits |= status::kShiftExpired;
  // Only the display's own command and the status request say the display is missing:
  // every other command works without it.
  if (!displayConnected_ && (code == cmd::kStatus || code == cmd::kDisplay))
    bits |= status::kNoDisplay;
  return bits;
}

std::string TFiscalMachine::DisplayLine(int line) const {
  // The range is checked before the cast, which would turn a negative line into a huge index.
  if (line < 0 || line > 1) return {};
  return PrinterTextToUtf8(s_.display[static_cast<size_t>(line)]);
}

std::string TFiscalMachine::OperatorName() const {
  return PrinterTextToUtf8(s_.operatorName);
}

std::string TFiscalMachine::Describe() const {
  std::string s;
  const auto put = [&s](const char* key, const std::string& value) {
    s += key;
    s += '=';
    s += value;
    s += '\n';
  };
  const auto yes = [](bool b) { return std::string(b ? "yes" : "no"); };
  const TReceipt& receipt = s_.receipt;
  put("paper", paperOut_ ? "out" : "in");
  put("fiscalised", yes(s_.fiscalised));
  put("serial", PrinterTextToUtf8(s_.serial));
  put("datetime", FormatIso(DateTime()));
  put("mode", s_.online ? "online" : "buffered");
  put("shift", !s_.shiftOpen ? "closed" : ShiftExpired() ? "expired" : "open");
  if (s_.shiftOpen) put("shift_start", FormatIso(ShiftStart()));
  put("receipt", receipt.kind == TReceiptKind::Sale     ? "sale"
                 : receipt.kind == TReceiptKind::Return ? "return"
                                                        : "none");
  // These keys appear only while a receipt is open, so a reader must look them up by name and not
  // by position.
  if (ReceiptOpen()) {
    put("receipt_number", std::to_string(receipt.number));
    put("receipt_items", std::to_string(receipt.items.size()));
    put("receipt_total", FormatMoney(receipt.total));
    put("receipt_due", FormatMoney(ReceiptDue()));
  }
  put("nonfiscal", s_.nonFiscalOpen ? "open" : "closed");
  put("operator", PrinterTextToUtf8(s_.operatorName));
  put("drawer_cash", FormatMoney(static_cast<int64_t>(s_.drawerCash)));
  put("drawer_openings", std::to_string(s_.drawerOpenings));
  put("display0", PrinterTextToUtf8(s_.display[0]));
  put("display1", PrinterTextToUtf8(s_.display[1]));
  put("receipts", std::to_string(s_.receiptCounter));
  put("z_reports", std::to_string(s_.zCounter));
  put("shift_sales", FormatMoney(s_.shift.salesSum));
  put("shift_returns", FormatMoney(s_.shift.returnsSum));
  return s;
}

void TFiscalMachine::Print(const std::string& line) {
  // Held lines are part of s_, so Memory() includes them and a saved buffered receipt keeps its
  // text. Non-fiscal lines printed while such a receipt is open are held too.
  if (ReceiptOpen() && s_.receipt.holding) {
    s_.receipt.held.push_back(line);
    return;
  }
  tape_.Print(line);
}

}  // namespace vp
