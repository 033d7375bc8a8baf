// The KOVRA-T5 printer in software: the printer's end of the serial link and its fiscal state.
// Bytes from the host go in through Write; the printer's answer comes out of a queue, each
// byte with the delay the printer takes before sending it. Nothing here touches the operating
// system: the pty front end, the in-memory port and the host tools wrap it.
//
// Conventions of this printer where the wire leaves room:
// - Money is in hundredths, quantities in thousandths (the item's decimals byte, normally 3).
// - Discount amounts (command 18) are sign-and-magnitude: negative reduces the item or the
//   receipt (a discount), positive adds to it (a surcharge).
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
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "DateTime.h"
#include "Framing.h"
#include "TFault.h"

namespace vp {

// Printer error numbers this printer gives (the numbers of the driver's message table).
namespace perr {
constexpr uint8_t kPaperOut = 2;
constexpr uint8_t kNotInThisMode = 16;  // with StatusByte bit 7
constexpr uint8_t kBadLength = 20;
constexpr uint8_t kBadPassword = 21;
constexpr uint8_t kNoSuchNumber = 22;
constexpr uint8_t kNoSuchTax = 23;
constexpr uint8_t kNoSuchPayment = 24;
constexpr uint8_t kNegativeSale = 27;
constexpr uint8_t kBadArticle = 28;
constexpr uint8_t kBadDate = 30;
constexpr uint8_t kTooManyLines = 31;
constexpr uint8_t kValueTooBig = 32;
constexpr uint8_t kTurnoverOverflow = 33;
constexpr uint8_t kPaymentOverflow = 34;
constexpr uint8_t kNotEnoughCash = 35;
constexpr uint8_t kReturnOpen = 37;
constexpr uint8_t kSaleOpen = 38;
constexpr uint8_t kNoReceipt = 39;
constexpr uint8_t kNeedZReport = 41;
constexpr uint8_t kNoChangeFromThis = 43;
constexpr uint8_t kReceiptOpen = 44;
constexpr uint8_t kNothingToDiscount = 45;
constexpr uint8_t kAfterPayments = 46;
constexpr uint8_t kArticlesFull = 47;
}  // namespace perr

namespace status {
constexpr uint8_t kNotReady = 0x01;
constexpr uint8_t kNoPaper = 0x02;
constexpr uint8_t kFiscalMemoryFault = 0x04;
constexpr uint8_t kClockFault = 0x08;
constexpr uint8_t kNoDisplay = 0x10;
constexpr uint8_t kShiftExpired = 0x20;
constexpr uint8_t kPowerFault = 0x40;
constexpr uint8_t kCommandRejected = 0x80;
}  // namespace status

namespace state {
constexpr uint8_t kFiscalised = 0x10;
constexpr uint8_t kShiftOpen = 0x20;
constexpr uint8_t kReceiptOpen = 0x40;
}  // namespace state

namespace mode {
constexpr uint16_t kNonFiscalOpen = 0x0800;
constexpr uint16_t kOnline = 0x4000;
}  // namespace mode

struct TPrinterConfig {
  std::string serialNumber = "KV5T-2024-000000001";  // printer code page; padded/cut to 19
  bool fiscalised = true;
  bool onlineMode = true;
  bool displayConnected = true;
  uint16_t pswCashier = 0;
  uint16_t pswReport = 0;
  TDateTime dateTime{2024, 1, 15, 9, 0, 0};
  // Timing of the answers. All zero by default: an instant, deterministic printer.
  uint32_t ackDelayMs = 0;       // before ACK or NAK
  uint32_t replyDelayMs = 0;     // before the reply packet
  uint32_t synIntervalMs = 100;  // between SYN bytes while working
  uint32_t printMsPerLine = 0;   // working time per tape line printed, spent sending SYN
  size_t tapeMaxLines = 0;       // 0 keeps every line; otherwise the oldest go first
};

struct TOutput {
  uint8_t byte = 0;
  uint32_t delayMs = 0;  // from the previous output byte, or from the input that caused it
};

enum class TReceiptKind { None, Sale, Return };

class TVirtualPrinter {
 public:
  static constexpr size_t kSerialLength = 19;
  static constexpr int kTapeWidth = 40;
  static constexpr size_t kMaxReceiptLines = 500;
  static constexpr size_t kMaxArticles = 10000;
  static constexpr uint64_t kMaxDrawerCash = (uint64_t{1} << 40) - 1;
  static constexpr int64_t kShiftLimitMs = 24LL * 3600 * 1000;

  explicit TVirtualPrinter(TPrinterConfig config = {});

  // ---- the link ----
  void Write(const uint8_t* data, size_t count);
  void Write(const TBytes& data) { Write(data.data(), data.size()); }
  bool NextOutput(TOutput& out);
  bool HasOutput() const { return !output_.empty(); }
  size_t PendingOutput() const { return output_.size(); }
  // Drains the queue: the bytes only, delays dropped.
  TBytes TakeOutput();
  // Forgets the link's side: a half-received frame, unsent output and the remembered last
  // frame. The fiscal state, the faults and the tape stay.
  void Reset();

  // ---- faults and power ----
  // State faults with no trigger (power-off, power-on, paper-out, paper-in) act at once.
  void AddFault(const TFault& fault);
  bool AddFault(std::string_view text, std::string* error = nullptr);
  void ClearFaults();
  std::vector<TFault> Faults() const;  // pending ones, counts as they stand
  void PowerOff();                     // drops unsent output; input is ignored until PowerOn
  void PowerOn();
  bool Powered() const { return powered_; }
  void SetPaperOut(bool out);
  bool PaperOut() const { return paperOut_; }
  // Bytes on the line that answer nothing (noise, stray SYN), sent at once.
  void EmitNoise(const TBytes& bytes);
  // One line of the control language: a fault text, or clear-faults, faults, state, or
  // "emit HEX..." (EmitNoise). False with the reason in reply when the line is not understood.
  bool Control(std::string_view line, std::string& reply);

  // ---- the printer's clock ----
  void SetDateTime(const TDateTime& dt);
  TDateTime DateTime() const;
  int64_t NowMs() const;
  void AdvanceTime(uint64_t ms);
  // Printer time then also follows source() (milliseconds, any origin). Time passed so far is
  // kept. ReleaseTimeSource drops the source only if owner set it, so that a port going away
  // cannot unhook the one that replaced it.
  void SetTimeSource(std::function<uint64_t()> source, const void* owner = nullptr);
  void ReleaseTimeSource(const void* owner);

  // ---- settings and starting states ----
  void SetSerialNumber(std::string_view printerText);
  std::string SerialNumber() const { return serial_; }  // 19 bytes, printer code page
  void SetFiscalised(bool on) { fiscalised_ = on; }
  void SetOnlineMode(bool on) { online_ = on; }
  void SetPasswords(uint16_t cashier, uint16_t report);
  void SetDisplayConnected(bool on) { config_.displayConnected = on; }
  void SetTiming(uint32_t ackDelayMs, uint32_t replyDelayMs, uint32_t synIntervalMs,
                 uint32_t printMsPerLine);
  void OpenShift();
  void OpenReceipt(TReceiptKind kind);  // an empty receipt, as one left over from a crash
  void OpenNonFiscal();
  void SetDrawerCash(uint64_t amount);

  // ---- state ----
  bool Fiscalised() const { return fiscalised_; }
  bool OnlineMode() const { return online_; }
  bool ShiftOpen() const { return shiftOpen_; }
  bool ShiftExpired() const;
  TDateTime ShiftStart() const { return FromMilliseconds(shiftStartMs_); }
  bool ReceiptOpen() const { return receipt_.kind != TReceiptKind::None; }
  TReceiptKind ReceiptKind() const { return receipt_.kind; }
  int64_t ReceiptTotal() const { return receipt_.total; }
  int64_t ReceiptDue() const { return receipt_.total - receipt_.paid; }
  size_t ReceiptItems() const { return receipt_.items.size(); }
  bool NonFiscalOpen() const { return nonFiscalOpen_; }
  uint64_t DrawerCash() const { return drawerCash_; }
  uint32_t DrawerOpenings() const { return drawerOpenings_; }
  std::string DisplayLine(int line) const;  // UTF-8
  std::string OperatorName() const;         // UTF-8
  uint32_t LastReceiptNumber() const { return receiptCounter_; }
  uint32_t ZReportCount() const { return zCounter_; }
  uint64_t FramesReceived() const { return frames_; }
  // Times a command was carried out or refused by the printer; repeats and faults that
  // swallow the frame do not count.
  uint32_t CommandCount(uint8_t code) const { return commandCount_[code]; }
  uint16_t ModeWord() const;
  uint8_t StateByte() const;
  std::string DescribeState() const;  // key=value lines

  // ---- the paper tape, UTF-8 lines ----
  std::vector<std::string> Tape() const { return {tape_.begin(), tape_.end()}; }
  std::string TapeText() const;  // lines joined with '\n', one after the last
  size_t TapeLines() const { return tape_.size(); }
  void ClearTape() { tape_.clear(); }
  // Called with every line as it is printed (also lines dropped later by tapeMaxLines).
  void SetTapeSink(std::function<void(const std::string& line)> sink) { sink_ = std::move(sink); }
  // Called when the customer display changes (the line's number and its UTF-8 text) and when
  // the drawer opens (line -1, empty text): what leaves no trace on the tape.
  void SetPeripheralSink(std::function<void(int line, const std::string& text)> sink) {
    peripheralSink_ = std::move(sink);
  }

 private:
  struct TActiveFault {
    TFault fault;
    uint64_t addedAtFrame = 0;
    uint32_t remaining = 1;
    uint32_t answered = 0;  // power-off-after
  };
  struct TItem {
    std::string name;  // printer code page
    int32_t code = 0;
    uint32_t quantity = 0;
    int decimals = 3;
    int32_t price = 0;
    uint8_t tax = 0x80;
    int64_t amount = 0;  // after its own discounts
  };
  struct TReceipt {
    TReceiptKind kind = TReceiptKind::None;
    uint32_t number = 0;
    std::vector<TItem> items;
    int64_t total = 0;
    int64_t receiptDiscounts = 0;
    int64_t paid = 0;
    std::array<int64_t, 4> paidByType{};
    bool paying = false;
    int64_t itemDiscounts = 0;
    bool holding = false;  // buffered mode: lines wait in held until the close
    std::vector<std::string> held;
  };
  struct TArticle {
    std::string name;
    int64_t quantity = 0;  // thousandths
    int64_t amount = 0;
  };
  struct TTotals {
    uint32_t sales = 0, returns = 0, annulled = 0;
    int64_t salesSum = 0, returnsSum = 0, discounts = 0;
    std::array<int64_t, 32> salesByTax{}, returnsByTax{};
    std::array<int64_t, 4> salesByPayment{}, returnsByPayment{};
    int64_t cashIn = 0, cashOut = 0;
  };
  struct TZRecord {
    uint32_t number = 0;
    int64_t atMs = 0;
    TTotals totals;
  };
  struct TResult {
    uint8_t status = 0;
    uint8_t error = 0;
    TBytes data;
    bool Refused() const { return error != 0 || (status & status::kCommandRejected); }
  };
  class TParams;

  // link
  void OnFrame(const TBytes& body);
  bool Matches(const TActiveFault& f, int code) const;
  bool TakeFault(TFaultKind kind, int code, TFault& taken);
  void FireStateFaults(int code);
  void AfterAnswer();
  void Emit(uint8_t byte, uint32_t delayMs) { output_.push_back({byte, delayMs}); }
  void EmitFrame(const TBytes& body, uint32_t firstDelayMs, bool corruptChecksum);
  TBytes Execute(const TBytes& body, bool forced, uint8_t forcedStatus, uint8_t forcedError,
                 uint32_t& printedLines);
  void Dispatch(uint8_t code, TParams& p, TResult& r);
  uint8_t ConditionBits(uint8_t code) const;

  // commands
  void CmdStatus(TParams& p, TResult& r);
  void CmdDate(TParams& p, TResult& r, bool time);
  void CmdOperator(TParams& p, TResult& r);
  void CmdItem(TParams& p, TResult& r, bool isReturn);
  void CmdDiscount(TParams& p, TResult& r);
  void CmdPayment(TParams& p, TResult& r);
  void CmdAnnul(TParams& p, TResult& r);
  void CmdCash(TParams& p, TResult& r, bool in);
  void CmdDrawerCash(TParams& p, TResult& r);
  void CmdReport(uint8_t code, TParams& p, TResult& r);
  void CmdDisplay(TParams& p, TResult& r);
  void CmdDrawer(TParams& p, TResult& r);
  void CmdOnline(TParams& p, TResult& r);
  void CmdText(TParams& p, TResult& r);
  bool Allowed(TResult& r, bool needsNoReceipt, bool prints);

  // tape
  void Print(const std::string& line);
  void PrintRule(char c = '=');
  void PrintColumns(const std::string& left, const std::string& right);
  void PrintCentered(const std::string& text);
  void PrintStamp();
  void PrintReceiptHeader();
  void CloseReceipt(int64_t change);
  void PrintTotals(const TTotals& t, bool detailed);
  static std::array<int64_t, 32> TurnoverByTax(const TReceipt& receipt);
  void PrintZList(const std::vector<const TZRecord*>& list, bool detailed);

  TPrinterConfig config_;
  // link
  TFrameParser parser_{256};
  std::deque<TOutput> output_;
  bool haveLast_ = false;
  TBytes lastBody_, lastReply_;
  std::vector<TActiveFault> faults_;
  uint64_t frames_ = 0;
  std::array<uint32_t, 256> commandCount_{};
  bool powered_ = true;
  bool paperOut_ = false;
  // clock
  int64_t clockBaseMs_ = 0;
  std::function<uint64_t()> timeSource_;
  const void* timeSourceOwner_ = nullptr;
  uint64_t sourceAtBase_ = 0;
  // fiscal state
  std::string serial_;
  bool fiscalised_ = true;
  bool online_ = true;
  bool shiftOpen_ = false;
  int64_t shiftStartMs_ = 0;
  TReceipt receipt_;
  bool nonFiscalOpen_ = false;
  std::string operator_;  // printer code page
  uint64_t drawerCash_ = 0;
  uint32_t drawerOpenings_ = 0;
  std::array<std::string, 2> display_;
  uint32_t receiptCounter_ = 0;
  uint32_t zCounter_ = 0;
  TTotals shift_;
  std::map<int32_t, TArticle> articles_;
  std::vector<TZRecord> zReports_;
  // tape
  std::deque<std::string> tape_;
  std::function<void(const std::string&)> sink_;
  std::function<void(int, const std::string&)> peripheralSink_;
  uint32_t linesPrinted_ = 0;
};

// Money in hundredths as "-1.50"; a quantity with its decimals as "1.500".
std::string FormatMoney(int64_t hundredths);
std::string FormatQuantity(int64_t value, int decimals);

}  // namespace vp
