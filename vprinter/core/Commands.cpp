// What the printer does with each command, and what it refuses. Every handler checks
// everything first and changes the state only once nothing can be refused any more.
#include <algorithm>
#include <limits>

#include "PrinterText.h"
#include "TVirtualPrinter.h"

namespace vp {

// Reads a command's parameters; any read past the end or a text over its maximum spoils
// the whole command (Done() is false).
class TVirtualPrinter::TParams {
 public:
  TParams(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Size() const { return size_; }
  uint8_t At(size_t i) const { return i < size_ ? data_[i] : 0; }
  uint8_t Byte() { return Take(1) ? data_[pos_ - 1] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Unsigned(2)); }
  uint32_t U24() { return Unsigned(3); }
  uint32_t U32() { return Unsigned(4); }
  std::string Text(size_t maxLength) {
    const size_t length = Byte();
    if (length > maxLength) bad_ = true;
    if (!Take(length)) return {};
    return std::string(reinterpret_cast<const char*>(data_ + pos_ - length), length);
  }
  bool Done() const { return !bad_ && pos_ == size_; }

 private:
  bool Take(size_t n) {
    if (bad_ || size_ - pos_ < n) {
      bad_ = true;
      return false;
    }
    pos_ += n;
    return true;
  }
  uint32_t Unsigned(size_t n) {
    if (!Take(n)) return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(data_[pos_ - n + i]) << (8 * i);
    return v;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool bad_ = false;
};

namespace {

void PutInt32(TBytes& data, int64_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

int64_t SignMagnitude(uint32_t raw) {
  const int64_t magnitude = raw & 0x7FFFFFFFu;
  return (raw & 0x80000000u) ? -magnitude : magnitude;
}

}  // namespace

TBytes TVirtualPrinter::Execute(const TBytes& body, bool forced, uint8_t forcedStatus,
                                uint8_t forcedError, uint32_t& printedLines) {
  const uint8_t code = body[1];
  TParams params(body.data() + 2, body.size() - 3);
  TResult r;
  const uint32_t before = linesPrinted_;
  ++commandCount_[code];
  // A forced status or error is a refusal, except that the queries still report their data.
  const bool query = code == 0 || code == 1 || code == 3 || code == 33;
  if (forced && !query) {
    r.status = forcedStatus;
    r.error = forcedError;
  } else {
    Dispatch(code, params, r);
    if (forced) {
      r.status |= forcedStatus;
      if (forcedError) r.error = forcedError;
    }
  }
  printedLines = linesPrinted_ - before;

  TBytes reply;
  reply.reserve(r.data.size() + 6);
  reply.push_back(body[0]);
  reply.push_back(code);
  reply.push_back(static_cast<uint8_t>(r.status | ConditionBits(code)));
  reply.push_back(r.error);
  reply.push_back(StateByte());
  reply.insert(reply.end(), r.data.begin(), r.data.end());
  reply.push_back(Checksum(reply));
  return reply;
}

void TVirtualPrinter::Dispatch(uint8_t code, TParams& p, TResult& r) {
  switch (code) {
    case 0: return CmdStatus(p, r);
    case 1: return CmdDate(p, r, false);
    case 3: return CmdDate(p, r, true);
    case 6: return CmdOperator(p, r);
    case 7: return CmdItem(p, r, true);
    case 9:
    case 10:
    case 17:
    case 26:
    case 31:
    case 35: return CmdReport(code, p, r);
    case 11: return CmdAnnul(p, r);
    case 13: return CmdItem(p, r, false);
    case 15: return CmdPayment(p, r);
    case 16: return CmdCash(p, r, true);
    case 18: return CmdDiscount(p, r);
    case 24: return CmdCash(p, r, false);
    case 27: return CmdDisplay(p, r);
    case 29: return CmdDrawer(p, r);
    case 33: return CmdDrawerCash(p, r);
    case 36: return CmdOnline(p, r);
    case 39: return CmdText(p, r);
    default: r.status = status::kCommandRejected; return;
  }
}

// The common refusals of fiscal commands, in the order the printer checks them.
bool TVirtualPrinter::Allowed(TResult& r, bool needsNoReceipt, bool prints) {
  if (nonFiscalOpen_) {
    r.status |= status::kCommandRejected;
    r.error = perr::kNotInThisMode;
    return false;
  }
  if (needsNoReceipt && ReceiptOpen()) {
    r.error = perr::kReceiptOpen;
    return false;
  }
  if (prints && paperOut_) {
    r.error = perr::kPaperOut;
    return false;
  }
  return true;
}

void TVirtualPrinter::CmdStatus(TParams& p, TResult& r) {
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  const uint16_t word = ModeWord();
  r.data.push_back(static_cast<uint8_t>(word));
  r.data.push_back(static_cast<uint8_t>(word >> 8));
  r.data.insert(r.data.end(), serial_.begin(), serial_.end());
}

void TVirtualPrinter::CmdDate(TParams& p, TResult& r, bool time) {
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  const TDateTime now = DateTime();
  if (time) {
    r.data = {ToBcd(now.hour), ToBcd(now.minute), ToBcd(now.second)};
  } else {
    r.data = {ToBcd(now.day), ToBcd(now.month), ToBcd(now.year % 100)};
  }
}

void TVirtualPrinter::CmdOperator(TParams& p, TResult& r) {
  const uint8_t number = p.Byte();
  const uint16_t password = p.U16();
  const std::string name = p.Text(15);
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  if (number != 0) {
    r.error = perr::kNoSuchNumber;
    return;
  }
  if (password != config_.pswCashier) {
    r.error = perr::kBadPassword;
    return;
  }
  if (!Allowed(r, true, false)) return;
  operator_ = name;
}

void TVirtualPrinter::CmdItem(TParams& p, TResult& r, bool isReturn) {
  TItem item;
  item.quantity = p.U24();
  item.decimals = p.Byte();
  item.price = static_cast<int32_t>(p.U32());
  item.tax = p.Byte();
  item.name = p.Text(50);
  item.code = static_cast<int32_t>(p.U32());
  p.U16();
  if (!p.Done() || item.decimals > 3) {
    r.error = perr::kBadLength;
    return;
  }
  if (!Allowed(r, false, false)) return;
  if (receipt_.kind == TReceiptKind::Return && !isReturn) {
    r.error = perr::kReturnOpen;
    return;
  }
  if (receipt_.kind == TReceiptKind::Sale && isReturn) {
    r.error = perr::kSaleOpen;
    return;
  }
  if (receipt_.paying) {
    r.error = perr::kAfterPayments;
    return;
  }
  if (ShiftExpired()) {
    r.error = perr::kNeedZReport;
    return;
  }
  if (item.tax < 0x80 || item.tax > 0x9F) {
    r.error = perr::kNoSuchTax;
    return;
  }
  if (item.code < 0) {
    r.error = perr::kBadArticle;
    return;
  }
  if (receipt_.items.size() >= kMaxReceiptLines) {
    r.error = perr::kTooManyLines;
    return;
  }
  if (!articles_.count(item.code) && articles_.size() + receipt_.items.size() >= kMaxArticles) {
    r.error = perr::kArticlesFull;
    return;
  }
  int64_t scale = 1;
  for (int i = 0; i < item.decimals; ++i) scale *= 10;
  const int64_t product = static_cast<int64_t>(item.quantity) * item.price;
  item.amount = product >= 0 ? (product + scale / 2) / scale : -((-product + scale / 2) / scale);
  const int64_t total = receipt_.total + item.amount;
  if (item.amount > kInt32Max || total > kInt32Max) {
    r.error = perr::kValueTooBig;
    return;
  }
  if (total < 0) {
    r.error = perr::kNegativeSale;
    return;
  }
  if (paperOut_) {
    r.error = perr::kPaperOut;
    return;
  }

  if (!ReceiptOpen()) OpenReceipt(isReturn ? TReceiptKind::Return : TReceiptKind::Sale);
  receipt_.items.push_back(item);
  receipt_.total = total;
  Print(PrinterTextToUtf8(item.name));
  PrintColumns(
      "  " + FormatQuantity(item.quantity, item.decimals) + " x " + FormatMoney(item.price),
      FormatMoney(item.amount) + " " +
          PrinterTextToUtf8(std::string(1, static_cast<char>(item.tax))));
  PutInt32(r.data, item.amount);
  PutInt32(r.data, receipt_.total);
}

void TVirtualPrinter::CmdDiscount(TParams& p, TResult& r) {
  const uint8_t scope = p.Byte();
  const int64_t value = SignMagnitude(p.U32());
  const std::string name = p.Text(25);
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  if (!Allowed(r, false, false)) return;
  if (!ReceiptOpen()) {
    r.error = perr::kNoReceipt;
    return;
  }
  if (receipt_.paying) {
    r.error = perr::kAfterPayments;
    return;
  }
  if (scope != 1 && scope != 3) {
    r.error = perr::kNoSuchNumber;
    return;
  }
  if (receipt_.items.empty()) {
    r.error = perr::kNothingToDiscount;
    return;
  }
  const int64_t total = receipt_.total + value;
  if (total > kInt32Max) {
    r.error = perr::kValueTooBig;
    return;
  }
  if (total < 0 || (scope == 1 && receipt_.items.back().amount + value < 0)) {
    r.error = perr::kNegativeSale;
    return;
  }
  if (paperOut_) {
    r.error = perr::kPaperOut;
    return;
  }

  const std::string label = value < 0 ? "ЗНИЖКА" : "НАДБАВКА";
  const std::string nameUtf8 = name.empty() ? "" : " " + PrinterTextToUtf8(name);
  receipt_.total = total;
  int64_t lineAmount = value;
  if (scope == 1) {
    TItem& item = receipt_.items.back();
    item.amount += value;
    lineAmount = item.amount;
    receipt_.itemDiscounts += value;
    PrintColumns("  " + label + nameUtf8, FormatMoney(value));
  } else {
    receipt_.receiptDiscounts += value;
    PrintColumns(label + " НА ЧЕК" + nameUtf8, FormatMoney(value));
  }
  PutInt32(r.data, lineAmount);
  PutInt32(r.data, receipt_.total);
}

void TVirtualPrinter::CmdPayment(TParams& p, TResult& r) {
  const uint8_t type = p.Byte();
  const uint32_t raw = p.U32();
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  if (!Allowed(r, false, false)) return;
  if (!ReceiptOpen()) {
    r.error = perr::kNoReceipt;
    return;
  }
  if (type >= receipt_.paidByType.size()) {
    r.error = perr::kNoSuchPayment;
    return;
  }
  const int64_t due = receipt_.total - receipt_.paid;
  int64_t amount;
  if (raw == 0x80000000u) {
    amount = due;  // the rest, in this type
  } else if (raw & 0x80000000u) {
    r.error = perr::kPaymentOverflow;
    return;
  } else {
    amount = raw;
  }
  const bool isReturn = receipt_.kind == TReceiptKind::Return;
  if (amount > due && (type != 0 || isReturn)) {
    r.error = perr::kNoChangeFromThis;
    return;
  }
  const int64_t change = amount > due ? amount - due : 0;
  if (type == 0) {
    const int64_t cash = amount - change;
    if (isReturn &&
        static_cast<uint64_t>(cash) + static_cast<uint64_t>(receipt_.paidByType[0]) > drawerCash_) {
      r.error = perr::kNotEnoughCash;
      return;
    }
    if (!isReturn &&
        drawerCash_ + static_cast<uint64_t>(receipt_.paidByType[0] + cash) > kMaxDrawerCash) {
      r.error = perr::kTurnoverOverflow;
      return;
    }
  }
  if (paperOut_) {
    r.error = perr::kPaperOut;
    return;
  }

  static const char* const kPaymentNames[] = {"ГОТІВКА", "КАРТКА", "КРЕДИТ", "ЧЕК"};
  if (!receipt_.paying) {
    PrintRule('-');
    PrintColumns("СУМА", FormatMoney(receipt_.total));
    receipt_.paying = true;
  }
  PrintColumns(kPaymentNames[type], FormatMoney(amount));
  receipt_.paid += amount - change;
  receipt_.paidByType[type] += amount - change;
  const int64_t stillDue = receipt_.total - receipt_.paid;
  PutInt32(r.data, change);
  PutInt32(r.data, stillDue);
  if (stillDue <= 0) CloseReceipt(change);
}

void TVirtualPrinter::CmdAnnul(TParams& p, TResult& r) {
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  if (!ReceiptOpen()) {
    r.error = perr::kNoReceipt;
    return;
  }
  if (paperOut_) {
    r.error = perr::kPaperOut;
    return;
  }
  const uint32_t number = receipt_.number;
  const bool held = receipt_.holding;
  receipt_ = TReceipt{};
  ++shift_.annulled;
  if (held) {
    // Nothing of a buffered receipt reached the paper: only the notice does.
    PrintRule('=');
    PrintCentered("ЧЕК № " + std::to_string(number) + " АНУЛЬОВАНО");
  } else {
    PrintRule('-');
    PrintCentered("ЧЕК АНУЛЬОВАНО");
  }
  PrintStamp();
  PrintRule('=');
}

void TVirtualPrinter::CmdCash(TParams& p, TResult& r, bool in) {
  const uint32_t amount = p.U32();
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  if (!Allowed(r, true, false)) return;
  if (ShiftExpired()) {
    r.error = perr::kNeedZReport;
    return;
  }
  if (in && drawerCash_ + amount > kMaxDrawerCash) {
    r.error = perr::kTurnoverOverflow;
    return;
  }
  if (!in && amount > drawerCash_) {
    r.error = perr::kNotEnoughCash;
    return;
  }
  if (paperOut_) {
    r.error = perr::kPaperOut;
    return;
  }
  if (in) {
    drawerCash_ += amount;
    shift_.cashIn += amount;
  } else {
    drawerCash_ -= amount;
    shift_.cashOut += amount;
  }
  PrintRule('=');
  PrintCentered(in ? "СЛУЖБОВЕ ВНЕСЕННЯ" : "СЛУЖБОВА ВИДАЧА");
  if (!operator_.empty()) Print("КАСИР: " + PrinterTextToUtf8(operator_));
  PrintColumns("СУМА", FormatMoney(amount));
  PrintColumns("ГОТІВКА В КАСІ", FormatMoney(static_cast<int64_t>(drawerCash_)));
  PrintStamp();
  PrintRule('=');
}

void TVirtualPrinter::CmdDrawerCash(TParams& p, TResult& r) {
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  for (int i = 0; i < 5; ++i) r.data.push_back(static_cast<uint8_t>(drawerCash_ >> (8 * i)));
}

namespace {

// Day, month and year within the century in BCD, as the periodic reports carry them.
bool ReadBcdDate(uint8_t d, uint8_t m, uint8_t y, TDateTime& date) {
  int day, month, year;
  if (!FromBcd(d, day) || !FromBcd(m, month) || !FromBcd(y, year)) return false;
  date = TDateTime{2000 + year, month, day, 0, 0, 0};
  return IsValid(date);
}

}  // namespace

void TVirtualPrinter::CmdReport(uint8_t code, TParams& p, TResult& r) {
  const uint16_t password = p.U16();
  uint8_t dates[6] = {};
  uint16_t first = 0, last = 0;
  if (code == 17 || code == 26) {
    for (uint8_t& b : dates) b = p.Byte();
  } else if (code == 31) {
    first = p.U16();
    last = p.U16();
  }
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  if (password != config_.pswReport) {
    r.error = perr::kBadPassword;
    return;
  }
  if (!Allowed(r, true, false)) return;
  TDateTime from, to;
  if (code == 17 || code == 26) {
    if (!ReadBcdDate(dates[0], dates[1], dates[2], from) ||
        !ReadBcdDate(dates[3], dates[4], dates[5], to) ||
        ToMilliseconds(from) > ToMilliseconds(to)) {
      r.error = perr::kBadDate;
      return;
    }
  }
  if (code == 31 && (first == 0 || first > last)) {
    r.error = perr::kNoSuchNumber;
    return;
  }
  if (paperOut_) {
    r.error = perr::kPaperOut;
    return;
  }

  PrintRule('=');
  switch (code) {
    case 9:
      PrintCentered("X-ЗВІТ");
      Print("ЗН " + PrinterTextToUtf8(serial_));
      PrintTotals(shift_, true);
      PrintColumns("ГОТІВКА В КАСІ", FormatMoney(static_cast<int64_t>(drawerCash_)));
      break;
    case 35: {
      PrintCentered("Z-ЗВІТ № " + std::to_string(zCounter_ + 1));
      Print("ЗН " + PrinterTextToUtf8(serial_));
      if (shiftOpen_) Print("ЗМІНА З " + FormatDateTime(ShiftStart()));
      PrintTotals(shift_, true);
      PrintColumns("ГОТІВКА В КАСІ", FormatMoney(static_cast<int64_t>(drawerCash_)));
      TZRecord z;
      z.number = ++zCounter_;
      z.atMs = NowMs();
      z.totals = shift_;
      zReports_.push_back(z);
      shift_ = TTotals{};
      articles_.clear();
      shiftOpen_ = false;
      break;
    }
    case 10:
      PrintCentered("ЗВІТ ПО АРТИКУЛАХ");
      if (articles_.empty()) PrintCentered("НЕМАЄ ПРОДАЖІВ");
      for (const auto& [article, a] : articles_) {
        Print(std::to_string(article) + " " + PrinterTextToUtf8(a.name));
        PrintColumns("  " + FormatQuantity(a.quantity, 3), FormatMoney(a.amount));
      }
      break;
    case 17:
    case 26: {
      PrintCentered(code == 17 ? "ПОВНИЙ ЗВІТ ЗА ДАТАМИ" : "СКОРОЧЕНИЙ ЗВІТ ЗА ДАТАМИ");
      Print("З " + FormatDate(from) + " ПО " + FormatDate(to));
      const int64_t lo = ToMilliseconds(from);
      const int64_t hi = ToMilliseconds(to) + 24LL * 3600 * 1000;
      std::vector<const TZRecord*> list;
      for (const TZRecord& z : zReports_)
        if (z.atMs >= lo && z.atMs < hi) list.push_back(&z);
      PrintZList(list, code == 17);
      break;
    }
    case 31: {
      PrintCentered("СКОРОЧЕНИЙ ЗВІТ ЗА НОМЕРАМИ");
      Print("Z № " + std::to_string(first) + " - " + std::to_string(last));
      std::vector<const TZRecord*> list;
      for (const TZRecord& z : zReports_)
        if (z.number >= first && z.number <= last) list.push_back(&z);
      PrintZList(list, false);
      break;
    }
    default: break;
  }
  PrintStamp();
  PrintRule('=');
}

void TVirtualPrinter::CmdDisplay(TParams& p, TResult& r) {
  const uint8_t line = p.Byte();
  const std::string text = p.Text(20);
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  if (line > 1) {
    r.error = perr::kNoSuchNumber;
    return;
  }
  if (!config_.displayConnected) return;
  display_[line] = text;
  if (peripheralSink_) peripheralSink_(line, DisplayLine(line));
}

void TVirtualPrinter::CmdDrawer(TParams& p, TResult& r) {
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  ++drawerOpenings_;
  if (peripheralSink_) peripheralSink_(-1, {});
}

void TVirtualPrinter::CmdOnline(TParams& p, TResult& r) {
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  online_ = true;
}

void TVirtualPrinter::CmdText(TParams& p, TResult& r) {
  const bool close = p.Size() == 1 && p.At(0) == 0xFF;
  std::string text;
  if (!close) {
    text = p.Text(30);
    if (!p.Done()) {
      r.error = perr::kBadLength;
      return;
    }
  }
  if (ReceiptOpen()) {
    r.error = perr::kReceiptOpen;
    return;
  }
  if (close && !nonFiscalOpen_) {
    r.status |= status::kCommandRejected;
    r.error = perr::kNotInThisMode;
    return;
  }
  if (paperOut_) {
    r.error = perr::kPaperOut;
    return;
  }
  if (close) {
    PrintStamp();
    PrintRule('=');
    nonFiscalOpen_ = false;
    return;
  }
  OpenNonFiscal();
  Print(PrinterTextToUtf8(text));
}

}  // namespace vp
