// The paper tape: what the printer prints, as UTF-8 lines of at most kTapeWidth characters
// (longer names run over, as they would wrap on paper).
#include "PrinterText.h"
#include "TVirtualPrinter.h"

namespace vp {

void TVirtualPrinter::Print(const std::string& line) {
  if (receipt_.kind != TReceiptKind::None && receipt_.holding) {
    receipt_.held.push_back(line);
    return;
  }
  ++linesPrinted_;
  tape_.push_back(line);
  if (config_.tapeMaxLines && tape_.size() > config_.tapeMaxLines) tape_.pop_front();
  if (sink_) sink_(line);
}

void TVirtualPrinter::PrintRule(char c) {
  Print(std::string(kTapeWidth, c));
}

void TVirtualPrinter::PrintColumns(const std::string& left, const std::string& right) {
  const size_t used = Utf8Length(left) + Utf8Length(right);
  const size_t pad = used < static_cast<size_t>(kTapeWidth) ? kTapeWidth - used : 1;
  Print(left + std::string(pad, ' ') + right);
}

void TVirtualPrinter::PrintCentered(const std::string& text) {
  const size_t length = Utf8Length(text);
  const size_t pad = length < static_cast<size_t>(kTapeWidth) ? (kTapeWidth - length) / 2 : 0;
  Print(std::string(pad, ' ') + text);
}

void TVirtualPrinter::PrintStamp() {
  Print(FormatDateTime(DateTime()));
}

void TVirtualPrinter::PrintReceiptHeader() {
  PrintRule('=');
  Print("ЗН " + PrinterTextToUtf8(serial_));
  Print(
      std::string(receipt_.kind == TReceiptKind::Return ? "ЧЕК ПОВЕРНЕННЯ № " : "ЧЕК ПРОДАЖУ № ") +
      std::to_string(receipt_.number));
  if (!operator_.empty()) Print("КАСИР: " + PrinterTextToUtf8(operator_));
  PrintRule('-');
}

// The receipt's turnover per tax group. A discount or surcharge on the whole receipt is spread
// over its groups in proportion to their amounts, each share rounded to the kopiyka, and what
// the rounding leaves goes to the largest group: the groups add up to the receipt's total.
std::array<int64_t, 32> TVirtualPrinter::TurnoverByTax(const TReceipt& receipt) {
  std::array<int64_t, 32> byTax{};
  for (const TItem& item : receipt.items) byTax[static_cast<size_t>(item.tax - 0x80)] += item.amount;
  const int64_t spread = receipt.receiptDiscounts;
  if (spread == 0) return byTax;
  int64_t sum = 0;
  size_t largest = receipt.items.empty() ? 0 : static_cast<size_t>(receipt.items[0].tax - 0x80);
  for (size_t t = 0; t < byTax.size(); ++t) {
    sum += byTax[t];
    if (byTax[t] > byTax[largest]) largest = t;
  }
  int64_t given = 0;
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

void TVirtualPrinter::CloseReceipt(int64_t change) {
  if (change > 0) PrintColumns("РЕШТА", FormatMoney(change));
  PrintStamp();
  PrintCentered(fiscalised_ ? "ФІСКАЛЬНИЙ ЧЕК" : "НЕФІСКАЛЬНИЙ ЧЕК");
  PrintRule('=');

  const bool isReturn = receipt_.kind == TReceiptKind::Return;
  if (isReturn) {
    ++shift_.returns;
    shift_.returnsSum += receipt_.total;
  } else {
    ++shift_.sales;
    shift_.salesSum += receipt_.total;
  }
  shift_.discounts += receipt_.itemDiscounts + receipt_.receiptDiscounts;
  const std::array<int64_t, 32> byTax = TurnoverByTax(receipt_);
  auto& shiftByTax = isReturn ? shift_.returnsByTax : shift_.salesByTax;
  for (size_t t = 0; t < byTax.size(); ++t) shiftByTax[t] += byTax[t];
  for (const TItem& item : receipt_.items) {
    TArticle& a = articles_[item.code];
    a.name = item.name;
    int64_t quantity = item.quantity;
    for (int i = item.decimals; i < 3; ++i) quantity *= 10;
    a.quantity += isReturn ? -quantity : quantity;
    a.amount += isReturn ? -item.amount : item.amount;
  }
  for (size_t t = 0; t < receipt_.paidByType.size(); ++t)
    (isReturn ? shift_.returnsByPayment : shift_.salesByPayment)[t] += receipt_.paidByType[t];
  const uint64_t cash = static_cast<uint64_t>(receipt_.paidByType[0]);
  drawerCash_ = isReturn ? drawerCash_ - cash : drawerCash_ + cash;

  std::vector<std::string> held = std::move(receipt_.held);
  receipt_ = TReceipt{};
  for (const std::string& line : held) Print(line);
}

void TVirtualPrinter::PrintTotals(const TTotals& t, bool detailed) {
  static const char* const kPaymentNames[] = {"ГОТІВКА", "КАРТКА", "КРЕДИТ", "ЧЕК"};
  const auto letter = [](size_t tax) {
    return PrinterTextToUtf8(std::string(1, static_cast<char>(0x80 + tax)));
  };
  PrintColumns("ЧЕКІВ ПРОДАЖУ", std::to_string(t.sales));
  PrintColumns("ПРОДАЖІ", FormatMoney(t.salesSum));
  if (detailed) {
    for (size_t i = 0; i < t.salesByTax.size(); ++i)
      if (t.salesByTax[i]) PrintColumns("  ОБОРОТ " + letter(i), FormatMoney(t.salesByTax[i]));
    for (size_t i = 0; i < t.salesByPayment.size(); ++i)
      if (t.salesByPayment[i])
        PrintColumns(std::string("  ") + kPaymentNames[i], FormatMoney(t.salesByPayment[i]));
  }
  PrintColumns("ЧЕКІВ ПОВЕРНЕННЯ", std::to_string(t.returns));
  PrintColumns("ПОВЕРНЕННЯ", FormatMoney(t.returnsSum));
  if (detailed) {
    for (size_t i = 0; i < t.returnsByTax.size(); ++i)
      if (t.returnsByTax[i]) PrintColumns("  ОБОРОТ " + letter(i), FormatMoney(t.returnsByTax[i]));
    for (size_t i = 0; i < t.returnsByPayment.size(); ++i)
      if (t.returnsByPayment[i])
        PrintColumns(std::string("  ") + kPaymentNames[i], FormatMoney(t.returnsByPayment[i]));
    PrintColumns("ЗНИЖКИ/НАДБАВКИ", FormatMoney(t.discounts));
    PrintColumns("АНУЛЬОВАНО ЧЕКІВ", std::to_string(t.annulled));
    PrintColumns("СЛУЖБОВЕ ВНЕСЕННЯ", FormatMoney(t.cashIn));
    PrintColumns("СЛУЖБОВА ВИДАЧА", FormatMoney(t.cashOut));
  }
}

void TVirtualPrinter::PrintZList(const std::vector<const TZRecord*>& list, bool detailed) {
  if (list.empty()) {
    PrintCentered("НЕМАЄ Z-ЗВІТІВ");
    return;
  }
  TTotals sum;
  for (const TZRecord* z : list) {
    PrintRule('-');
    PrintColumns("Z № " + std::to_string(z->number), FormatDateTime(FromMilliseconds(z->atMs)));
    PrintTotals(z->totals, detailed);
    sum.sales += z->totals.sales;
    sum.returns += z->totals.returns;
    sum.salesSum += z->totals.salesSum;
    sum.returnsSum += z->totals.returnsSum;
  }
  PrintRule('-');
  PrintCentered("РАЗОМ ЗА ПЕРІОД");
  PrintTotals(sum, false);
}

}  // namespace vp
