// Receipts: items, discounts, payments, the close and the annulment, and what a closed
// receipt adds to the shift.
#include <limits>

#include "Params.h"
#include "PrinterText.h"

namespace vp {

namespace {

// Item amounts and receipt totals are held to this because the replies carry them through
// PutInt32.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
const char* const kPaymentNames[pay::kTypes] = {"ГОТІВКА", "КАРТКА", "КРЕДИТ", "ЧЕК"};

// The top bit is the sign and the other 31 are the size, which is not two's complement: 0x80000064
// gives -100, and 0x80000000 gives 0.
int64_t SignMagnitude(uint32_t raw) {
  const int64_t magnitude = raw & 0x7FFFFFFFu;
  return (raw & 0x80000000u) ? -magnitude : magnitude;
}

// Quantity times price, rounded half away from zero to the kopiyka.
int64_t ItemAmount(const TItem& item) {
  // One power of ten per decimal place: quantity 1500 with 3 decimals at price 333 makes 499500,
  // and (499500 + 500) / 1000 gives 500.
  int64_t scale = 1;
  for (int i = 0; i < item.decimals; ++i) scale *= 10;
  const int64_t product = static_cast<int64_t>(item.quantity) * item.price;
  // Integer division cuts towards zero, so a negative product is rounded on its magnitude and
  // negated back; -499.5 becomes -500, the mirror of the positive case.
  return product >= 0 ? (product + scale / 2) / scale : -((-product + scale / 2) / scale);
}

// The receipt's turnover per tax group. A discount or surcharge on the whole receipt is spread
// over its groups in proportion to their amounts, each share rounded to the kopiyka, and what
// the rounding leaves goes to the largest group: the groups add up to the receipt's total.
std::array<int64_t, kTaxGroups> TurnoverByTax(const TReceipt& receipt) {
  // The tax byte less 0x80 is the index. ItemRefusal, and ReadItem for a restored receipt, let
  // through just 0x80 to 0x9F, so it runs from 0 to 31.
  std::array<int64_t, kTaxGroups> byTax{};
  for (const TItem& item : receipt.items)
    byTax[static_cast<size_t>(item.tax - 0x80)] += item.amount;
  // Three groups of 100 with a discount of -100 show the spread: each share is (2 * 100 * 100 +
  // 300) / 600 = 33, so -99 is given and the last -1 goes to one group, leaving 66, 67 and 67.
  // Item discounts are not spread here, since they are already inside item.amount.
  const int64_t spread = receipt.receiptDiscounts;
  if (spread == 0) return byTax;
  int64_t sum = 0;
  // Starting from the first item's group settles ties in its favour, and when the groups are all
  // zero the remainder still lands on a group the receipt used.
  size_t largest = receipt.items.empty() ? 0 : static_cast<size_t>(receipt.items[0].tax - 0x80);
  for (size_t t = 0; t < byTax.size(); ++t) {
    sum += byTax[t];
    if (byTax[t] > byTax[largest]) largest = t;
  }
  int64_t given = 0;
  // With a sum of zero or less there is no proportion to work from; given stays 0 and the whole
  // spread goes to the largest group below.
  if (sum > 0) {
    const int64_t magnitude = spread < 0 ? -spread : spread;
    for (int64_t& amount : byTax) {
      if (amount <= 0) continue;
      // Rounded half up on the magnitude; amounts and discounts fit in 32 bits each.
      const int64_t share = (2 * magnitude * amount + sum) / (2 * sum);
      const int64_t signedShare = spread < 0 ? -share : share;
      amount += signedShare;
      given += signedShare;
    }
  }
  byTax[largest] += spread - given;
  return byTax;
}

}  // namespace

// Why an item that parsed cannot go on the receipt (0 when it can), in the printer's order.
uint8_t TFiscalMachine::ItemRefusal(const TItem& item, bool isReturn) const {
  const TReceipt& receipt = s_.receipt;
  if (receipt.kind == TReceiptKind::Return && !isReturn) return perr::kReturnOpen;
  if (receipt.kind == TReceiptKind::Sale && isReturn) return perr::kSaleOpen;
  if (receipt.paying) return perr::kAfterPayments;
  if (ShiftExpired()) return perr::kNeedZReport;
  // TurnoverByTax turns this byte into an array index, so nothing outside the range may reach the
  // receipt.
  if (item.tax < 0x80 || item.tax > 0x9F) return perr::kNoSuchTax;
  if (item.code < 0) return perr::kBadArticle;
  if (receipt.items.size() >= kMaxReceiptLines) return perr::kTooManyLines;
  // Articles are added to the shift's table when the receipt closes, so each line already on the
  // receipt is counted as if it would need a new entry. A code the table knows passes even when
  // the table is full.
  if (!s_.articles.count(item.code) && s_.articles.size() + receipt.items.size() >= kMaxArticles)
    return perr::kArticlesFull;
  // Worked out in 64 bits, so the comparison with the 32-bit limit is made on the true sum.
  const int64_t total = receipt.total + item.amount;
  if (item.amount > kInt32Max || total > kInt32Max) return perr::kValueTooBig;
  if (total < 0) return perr::kNegativeSale;
  if (paperOut_) return perr::kPaperOut;
  return 0;
}

// Reads the whole frame first, then checks it, and changes the receipt last, so a refusal on any
// ground leaves no trace in the state.
void TFiscalMachine::CmdItem(uint8_t code, TParams& p, TResult& r) {
  const bool isReturn = code == cmd::kReturnItem;
  TItem item;
  item.quantity = p.U24();
  item.decimals = p.Byte();
  // The price is signed: 0xFFFFFF9C is -100. A negative line is accepted as long as ItemRefusal
  // finds that the receipt's total stays at zero or above.
  item.price = static_cast<int32_t>(p.U32());
  item.tax = p.Byte();
  item.name = p.Text(50);
  item.code = static_cast<int32_t>(p.U32());
  // These 16 bits are read and dropped; they belong to the frame, so they have to be consumed
  // before Done() is asked.
  p.U16();
  // AddToShift scales quantities up to three decimals and has no way to scale down, so more than 3
  // is refused here.
  if (!p.Done() || item.decimals > 3) {
    r.error = perr::kBadLength;
    return;
  }
  if (!Allowed(r, false, false)) return;
  item.amount = ItemAmount(item);
  if ((r.error = ItemRefusal(item, isReturn)) != 0) return;

  // The receipt is opened after the last refusal, so a rejected first item does not leave an empty
  // receipt open.
  if (!ReceiptOpen()) OpenReceipt(isReturn ? TReceiptKind::Return : TReceiptKind::Sale);
  // The items' amounts plus receiptDiscounts must equal total, because TurnoverByTax divides the
  // receipt on that footing. Whatever changes one side has to change the other in the same step,
  // as this line and the next do.
  s_.receipt.items.push_back(item);
  s_.receipt.total += item.amount;
  Print(PrinterTextToUtf8(item.name));
  PrintColumns(
      "  " + FormatQuantity(item.quantity, item.decimals) + " x " + FormatMoney(item.price),
      FormatMoney(item.amount) + " " +
          PrinterTextToUtf8(std::string(1, static_cast<char>(item.tax))));
  PutInt32(r.data, item.amount);
  PutInt32(r.data, s_.receipt.total);
}

// Scope 1 changes the last item and scope 3 the whole receipt. The value comes in sign and
// magnitude, negative for a discount and positive for a surcharge.
void TFiscalMachine::CmdDiscount(uint8_t, TParams& p, TResult& r) {
  const uint8_t scope = p.Byte();
  const int64_t value = SignMagnitude(p.U32());
  const std::string name = p.Text(25);
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  if (!Allowed(r, false, false)) return;
  TReceipt& receipt = s_.receipt;
  const int64_t total = receipt.total + value;
  if (!ReceiptOpen()) {
    r.error = perr::kNoReceipt;
  } else if (receipt.paying) {
    r.error = perr::kAfterPayments;
  } else if (scope != 1 && scope != 3) {
    r.error = perr::kNoSuchNumber;
  } else if (receipt.items.empty()) {
    r.error = perr::kNothingToDiscount;
  } else if (total > kInt32Max) {
    // The empty receipt was ruled out earlier in the chain, so back() has an item to refer to. A
    // discount may bring the item or the receipt to zero but not below.
    r.error = perr::kValueTooBig;
  } else if (total < 0 || (scope == 1 && receipt.items.back().amount + value < 0)) {
    r.error = perr::kNegativeSale;
  } else if (paperOut_) {
    r.error = perr::kPaperOut;
  }
  if (r.error) return;

  const std::string label = value < 0 ? "ЗНИЖКА" : "НАДБАВКА";
  const std::string nameUtf8 = name.empty() ? "" : " " + PrinterTextToUtf8(name);
  receipt.total = total;
  // The first number of the reply depends on the scope: an item of 1000 with a discount of -150
  // answers 850, while the same discount on the receipt answers -150.
  int64_t lineAmount = value;
  if (scope == 1) {
    TItem& item = receipt.items.back();
    item.amount += value;
    lineAmount = item.amount;
    // Kept for the shift's discount figure alone; the money itself has already gone into
    // item.amount.
    receipt.itemDiscounts += value;
    PrintColumns("  " + label + nameUtf8, FormatMoney(value));
  } else {
    receipt.receiptDiscounts += value;
    PrintColumns(label + " НА ЧЕК" + nameUtf8, FormatMoney(value));
  }
  PutInt32(r.data, lineAmount);
  PutInt32(r.data, receipt.total);
}

// Why this much cash cannot be taken (a sale) or paid out (a return); 0 when it can.
uint8_t TFiscalMachine::CashPaymentRefusal(int64_t cash) const {
  const uint64_t inReceipt = static_cast<uint64_t>(s_.receipt.paidByType[pay::kCash]);
  if (s_.receipt.kind == TReceiptKind::Return)
    return static_cast<uint64_t>(cash) + inReceipt > s_.drawerCash ? perr::kNotEnoughCash : 0;
  return s_.drawerCash + inReceipt + static_cast<uint64_t>(cash) > kMaxDrawerCash
             ? perr::kTurnoverOverflow
             : 0;
}

void TFiscalMachine::CmdPayment(uint8_t, TParams& p, TResult& r) {
  const uint8_t type = p.Byte();
  const uint32_t raw = p.U32();
  if (!p.Done()) {
    r.error = perr::kBadLength;
    return;
  }
  if (!Allowed(r, false, false)) return;
  TReceipt& receipt = s_.receipt;
  const int64_t due = receipt.total - receipt.paid;
  // The special raw value stands for whatever is still due. Other values with the top bit set are
  // refused below.
  const int64_t amount = raw == pay::kPayTheRest ? due : raw;
  const bool isReturn = receipt.kind == TReceiptKind::Return;
  // Change arises in a sale paid in cash; an overpayment by another type, or on a return, is
  // refused below. With 750 due and 1000 handed over, change is 250 and the receipt records 750 as
  // paid, though 1000 is printed.
  const int64_t change = amount > due ? amount - due : 0;
  if (!ReceiptOpen()) {
    r.error = perr::kNoReceipt;
  } else if (type >= pay::kTypes) {
    r.error = perr::kNoSuchPayment;
  } else if (raw != pay::kPayTheRest && (raw & 0x80000000u)) {
    r.error = perr::kPaymentOverflow;
  } else if (amount > due && (type != pay::kCash || isReturn)) {
    r.error = perr::kNoChangeFromThis;
  } else if (type == pay::kCash && CashPaymentRefusal(amount - change) != 0) {
    r.error = CashPaymentRefusal(amount - change);
  } else if (paperOut_) {
    r.error = perr::kPaperOut;
  }
  if (r.error) return;

  // The first payment prints the total and fixes it: once paying is set, ItemRefusal and
  // CmdDiscount turn down further changes.
  if (!receipt.paying) {
    PrintRule('-');
    PrintColumns("СУМА", FormatMoney(receipt.total));
    receipt.paying = true;
  }
  PrintColumns(kPaymentNames[type], FormatMoney(amount));
  receipt.paid += amount - change;
  receipt.paidByType[type] += amount - change;
  // Taken before CloseReceipt, which replaces the object that receipt refers to. A receipt with a
  // total of zero also closes here, on its first accepted payment.
  const int64_t stillDue = receipt.total - receipt.paid;
  PutInt32(r.data, change);
  PutInt32(r.data, stillDue);
  if (stillDue <= 0) CloseReceipt(change);
}

void TFiscalMachine::CmdAnnul(uint8_t, TParams& p, TResult& r) {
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
  // Both values are copied out because the reset below wipes them, together with any held lines.
  // The shift's sums, the articles and the drawer need no undoing, since AddToShift runs at the
  // close.
  const uint32_t number = s_.receipt.number;
  const bool held = s_.receipt.holding;
  s_.receipt = TReceipt{};
  ++s_.shift.annulled;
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

void TFiscalMachine::PrintReceiptHeader() {
  PrintRule('=');
  Print("ЗН " + PrinterTextToUtf8(s_.serial));
  Print(std::string(s_.receipt.kind == TReceiptKind::Return ? "ЧЕК ПОВЕРНЕННЯ № "
                                                            : "ЧЕК ПРОДАЖУ № ") +
        std::to_string(s_.receipt.number));
  if (!s_.operatorName.empty()) Print("КАСИР: " + PrinterTextToUtf8(s_.operatorName));
  PrintRule('-');
}

void TFiscalMachine::CloseReceipt(int64_t change) {
  if (change > 0) PrintColumns("РЕШТА", FormatMoney(change));
  PrintStamp();
  PrintCentered(s_.fiscalised ? "ФІСКАЛЬНИЙ ЧЕК" : "НЕФІСКАЛЬНИЙ ЧЕК");
  PrintRule('=');
  // AddToShift needs the receipt whole, so it comes before the reset. The held lines are moved out
  // first and printed from a local vector once the empty receipt is in place.
  AddToShift(s_.receipt);
  std::vector<std::string> held = std::move(s_.receipt.held);
  s_.receipt = TReceipt{};
  for (const std::string& line : held) Print(line);
}

// Sales and returns go into separate totals of the shift, while the articles and the drawer are
// kept net, with returns subtracted.
void TFiscalMachine::AddToShift(const TReceipt& receipt) {
  const bool isReturn = receipt.kind == TReceiptKind::Return;
  TTotals& shift = s_.shift;
  if (isReturn) {
    ++shift.returns;
    shift.returnsSum += receipt.total;
  } else {
    ++shift.sales;
    shift.salesSum += receipt.total;
  }
  shift.discounts += receipt.itemDiscounts + receipt.receiptDiscounts;
  const std::array<int64_t, kTaxGroups> byTax = TurnoverByTax(receipt);
  auto& shiftByTax = isReturn ? shift.returnsByTax : shift.salesByTax;
  for (size_t t = 0; t < byTax.size(); ++t) shiftByTax[t] += byTax[t];
  // Articles take the item amounts, which include item discounts but not those on the whole
  // receipt, so their sum can differ from the shift's. If a code comes again under another name,
  // the later name stays.
  for (const TItem& item : receipt.items) {
    TArticle& a = s_.articles[item.code];
    a.name = item.name;
    int64_t quantity = item.quantity;
    // Quantities are stored in thousandths so that items with different decimals add up: 25 with 1
    // decimal (2.5) becomes 2500. PrintArticlesReport formats them with 3 decimals to match.
    for (int i = item.decimals; i < 3; ++i) quantity *= 10;
    a.quantity += isReturn ? -quantity : quantity;
    a.amount += isReturn ? -item.amount : item.amount;
  }
  for (size_t t = 0; t < pay::kTypes; ++t)
    (isReturn ? shift.returnsByPayment : shift.salesByPayment)[t] += receipt.paidByType[t];
  const uint64_t cash = static_cast<uint64_t>(receipt.paidByType[pay::kCash]);
  // The drawer is unsigned, so a return larger than its contents would wrap round; this
  // subtraction relies on CashPaymentRefusal having compared the two when the payment was taken.
  s_.drawerCash = isReturn ? s_.drawerCash - cash : s_.drawerCash + cash;
}

}  // namespace vp
