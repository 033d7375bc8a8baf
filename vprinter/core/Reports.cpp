// The reports: X, Z (which closes the shift), articles, and the periodic reports over the
// Z reports of a range of dates or numbers.
#include "Params.h"
#include "PrinterText.h"

namespace vp {

namespace {

// Indexed by payment type, so the order must follow the pay:: numbering that paidByType and the
// shift's totals use.
const char* const kPaymentNames[pay::kTypes] = {"ГОТІВКА", "КАРТКА", "КРЕДИТ", "ЧЕК"};
constexpr int64_t kDayMs = 24LL * 3600 * 1000;

// Day, month and year within the century in BCD, as the periodic reports carry them.
bool ReadBcdDate(const uint8_t* dmy, TDateTime& date) {
  const uint8_t d = dmy[0], m = dmy[1], y = dmy[2];
  int day, month, year;
  if (!FromBcd(d, day) || !FromBcd(m, month) || !FromBcd(y, year)) return false;
  // The year always falls in the 2000s: the bytes 0x05 0x11 0x24 give 5 November 2024.
  date = TDateTime{2000 + year, month, day, 0, 0, 0};
  return IsValid(date);
}

}  // namespace

// The parameters depend on the code: a password, then two dates, two numbers or nothing more. All
// of them are read before Done() is checked, and printing starts after the last refusal, so a
// rejected report leaves the paper and the shift alone.
void TFiscalMachine::CmdReport(uint8_t code, TParams& p, TResult& r) {
  const bool byDates = code == cmd::kDetailByDates || code == cmd::kBriefByDates;
  const uint16_t password = p.U16();
  uint8_t dates[6] = {};
  uint16_t first = 0, last = 0;
  if (byDates) {
    for (uint8_t& b : dates) b = p.Byte();
  } else if (code == cmd::kBriefByNumbers) {
    first = p.U16();
    last = p.U16();
  }
  TDateTime from, to;
  // Reports without dates leave the bytes at zero; the result is then ignored, because the check
  // below looks at it when byDates is set.
  const bool datesOk = ReadBcdDate(dates, from) && ReadBcdDate(dates + 3, to);
  if (!p.Done()) {
    r.error = perr::kBadLength;
  } else if (password != pswReport_) {
    r.error = perr::kBadPassword;
  } else if (!Allowed(r, true, false)) {
    return;
  } else if (byDates && (!datesOk || ToMilliseconds(from) > ToMilliseconds(to))) {
    r.error = perr::kBadDate;
  } else if (code == cmd::kBriefByNumbers && (first == 0 || first > last)) {
    r.error = perr::kNoSuchNumber;
  } else if (paperOut_) {
    r.error = perr::kPaperOut;
  }
  if (r.error) return;

  PrintRule('=');
  switch (code) {
    case cmd::kXReport: PrintXReport(); break;
    case cmd::kZReport: PrintZReport(); break;
    case cmd::kArticlesReport: PrintArticlesReport(); break;
    case cmd::kDetailByDates:
    case cmd::kBriefByDates: PrintDateReport(code == cmd::kDetailByDates, from, to); break;
    case cmd::kBriefByNumbers: PrintNumbersReport(first, last); break;
    default: break;
  }
  PrintStamp();
  PrintRule('=');
}

// Prints the running shift and changes nothing, so it can be repeated; the sums go on growing
// until the Z report.
void TFiscalMachine::PrintXReport() {
  PrintCentered("X-ЗВІТ");
  Print("ЗН " + PrinterTextToUtf8(s_.serial));
  PrintTotals(s_.shift, true);
  PrintColumns("ГОТІВКА В КАСІ", FormatMoney(static_cast<int64_t>(s_.drawerCash)));
}

// The paper is printed from the live totals first, then they are copied into a record, and the
// reset comes last. Resetting earlier would print or store an empty shift.
void TFiscalMachine::PrintZReport() {
  PrintCentered("Z-ЗВІТ № " + std::to_string(s_.zCounter + 1));
  Print("ЗН " + PrinterTextToUtf8(s_.serial));
  if (s_.shiftOpen) Print("ЗМІНА З " + FormatDateTime(ShiftStart()));
  PrintTotals(s_.shift, true);
  PrintColumns("ГОТІВКА В КАСІ", FormatMoney(static_cast<int64_t>(s_.drawerCash)));
  TZRecord z;
  // The increment gives the same number as the title printed above, which used zCounter + 1 before
  // the counter moved.
  z.number = ++s_.zCounter;
  z.atMs = NowMs();
  z.totals = s_.shift;
  s_.zReports.push_back(z);
  // The totals, the articles and the open flag start afresh, but drawerCash is left alone: the
  // cash in the drawer carries over into the next shift.
  s_.shift = TTotals{};
  s_.articles.clear();
  s_.shiftOpen = false;
}

void TFiscalMachine::PrintArticlesReport() {
  PrintCentered("ЗВІТ ПО АРТИКУЛАХ");
  if (s_.articles.empty()) PrintCentered("НЕМАЄ ПРОДАЖІВ");
  // Figures are net of returns, so an article returned more than it was sold since the last Z
  // report shows a negative quantity and amount.
  for (const auto& [article, a] : s_.articles) {
    Print(std::to_string(article) + " " + PrinterTextToUtf8(a.name));
    PrintColumns("  " + FormatQuantity(a.quantity, 3), FormatMoney(a.amount));
  }
}

void TFiscalMachine::PrintDateReport(bool detailed, const TDateTime& from, const TDateTime& to) {
  PrintCentered(detailed ? "ПОВНИЙ ЗВІТ ЗА ДАТАМИ" : "СКОРОЧЕНИЙ ЗВІТ ЗА ДАТАМИ");
  Print("З " + FormatDate(from) + " ПО " + FormatDate(to));
  const int64_t lo = ToMilliseconds(from);
  // The end date counts as a whole day: a report from 5 to 5 November takes records from 00:00 on
  // the 5th up to, but not including, 00:00 on the 6th.
  const int64_t hi = ToMilliseconds(to) + kDayMs;
  // These point into s_.zReports, so no record may be added to it while the list is in use.
  std::vector<const TZRecord*> list;
  for (const TZRecord& z : s_.zReports)
    if (z.atMs >= lo && z.atMs < hi) list.push_back(&z);
  PrintZList(list, detailed);
}

void TFiscalMachine::PrintNumbersReport(uint16_t first, uint16_t last) {
  PrintCentered("СКОРОЧЕНИЙ ЗВІТ ЗА НОМЕРАМИ");
  Print("Z № " + std::to_string(first) + " - " + std::to_string(last));
  std::vector<const TZRecord*> list;
  for (const TZRecord& z : s_.zReports)
    if (z.number >= first && z.number <= last) list.push_back(&z);
  PrintZList(list, false);
}

// The brief form stops after the counts and sums of sales and returns. The detailed one adds
// taxes, payments, discounts, annulments and service cash, and leaves out tax groups and payment
// types that stand at zero.
void TFiscalMachine::PrintTotals(const TTotals& t, bool detailed) {
  const auto byTax = [this](const std::array<int64_t, kTaxGroups>& amounts) {
    for (size_t i = 0; i < amounts.size(); ++i)
      if (amounts[i])
        PrintColumns("  ОБОРОТ " + PrinterTextToUtf8(std::string(1, static_cast<char>(0x80 + i))),
                     FormatMoney(amounts[i]));
  };
  const auto byPayment = [this](const std::array<int64_t, pay::kTypes>& amounts) {
    for (size_t i = 0; i < amounts.size(); ++i)
      if (amounts[i]) PrintColumns(std::string("  ") + kPaymentNames[i], FormatMoney(amounts[i]));
  };
  PrintColumns("ЧЕКІВ ПРОДАЖУ", std::to_string(t.sales));
  PrintColumns("ПРОДАЖІ", FormatMoney(t.salesSum));
  if (detailed) {
    byTax(t.salesByTax);
    byPayment(t.salesByPayment);
  }
  PrintColumns("ЧЕКІВ ПОВЕРНЕННЯ", std::to_string(t.returns));
  PrintColumns("ПОВЕРНЕННЯ", FormatMoney(t.returnsSum));
  if (!detailed) return;
  byTax(t.returnsByTax);
  byPayment(t.returnsByPayment);
  PrintColumns("ЗНИЖКИ/НАДБАВКИ", FormatMoney(t.discounts));
  PrintColumns("АНУЛЬОВАНО ЧЕКІВ", std::to_string(t.annulled));
  PrintColumns("СЛУЖБОВЕ ВНЕСЕННЯ", FormatMoney(t.cashIn));
  PrintColumns("СЛУЖБОВА ВИДАЧА", FormatMoney(t.cashOut));
}

void TFiscalMachine::PrintZList(const std::vector<const TZRecord*>& list, bool detailed) {
  if (list.empty()) {
    PrintCentered("НЕМАЄ Z-ЗВІТІВ");
    return;
  }
  TTotals sum;
  for (const TZRecord* z : list) {
    PrintRule('-');
    PrintColumns("Z № " + std::to_string(z->number), FormatDateTime(FromMilliseconds(z->atMs)));
    PrintTotals(z->totals, detailed);
    // Just the four fields that the brief form prints are added up. If the closing totals are ever
    // printed in detail, the remaining fields have to be summed here too.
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
