#include "Copy.h"

#include "Receipts.h"
#include "host/Documents.h"
#include "host/Text.h"
#include "kovrat5.h"

namespace kovrad {

namespace {

using nlohmann::json;

constexpr size_t kWidth = KOVRAT5_TEXT_LINE_MAX;

// The code page has no Cyrillic І: the copy is written with the Latin I, as it prints.
const char* const kPaymentNames[] = {"ГОТIВКА", "КАРТКА", "КРЕДИТ", "ЧЕК"};
constexpr int kRestPayment = 3;  // the driver's closing payment pays the rest as type 3

TStatus NoCopy(const std::string& why) {
  return TStatus::Error(TStatusKind::Conflict, why);
}

// The first `units` characters as the printer counts them.
std::string Cut(const std::string& text, size_t units) {
  size_t i = 0, taken = 0;
  while (i < text.size()) {
    size_t next = i;
    char32_t c = 0;
    if (!common::NextCodePoint(text, next, c)) next = i + 1;
    const size_t width = c > 0xFFFF ? 2 : 1;
    if (taken + width > units) break;
    taken += width;
    i = next;
  }
  return text.substr(0, i);
}

class TSlip {
 public:
  void Line(const std::string& text) { lines_.push_back(Cut(text, kWidth)); }
  // A long text over as many lines as it takes, broken after a blank where there is one.
  void Wrapped(std::string text) {
    do {
      std::string piece = Cut(text, kWidth);
      const size_t blank = piece.rfind(' ');
      if (piece.size() < text.size() && blank != std::string::npos && blank > 0)
        piece.resize(blank + 1);
      lines_.push_back(piece.size() > 1 && piece.back() == ' ' ? piece.substr(0, piece.size() - 1)
                                                               : piece);
      text.erase(0, piece.size());
    } while (!text.empty());
  }
  // `left` and `right` at the two edges; `left` gives way.
  void Columns(const std::string& left, const std::string& right) {
    const size_t room = kWidth - std::min(kWidth, host::PrinterLength(right) + 1);
    const std::string shown = Cut(left, room);
    lines_.push_back(
        shown + std::string(kWidth - host::PrinterLength(shown) - host::PrinterLength(right), ' ') +
        right);
  }
  void Rule() { lines_.push_back(std::string(kWidth, '-')); }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

std::string Thousandths(int64_t q) {
  std::string frac = std::to_string(q % 1000);
  return std::to_string(q / 1000) + "." + std::string(3 - frac.size(), '0') + frac;
}

// "2026-12-24T10:15:04.020+02:00" as the receipt prints its time: "24.12.2026 10:15:04".
std::string PrintedTime(const std::string& iso) {
  if (iso.size() < 19) return iso;
  return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4) + " " +
         iso.substr(11, 8);
}

std::string PaymentName(int type) {
  return type >= 0 && type < 4 ? kPaymentNames[type] : "ОПЛАТА " + std::to_string(type);
}

// As the printer prints them: "  ЗНИЖКА name" under an item, "ЗНИЖКА НА ЧЕК name" on the receipt.
void Discount(TSlip& slip, bool onReceipt, const TReceiptDiscount& d) {
  const std::string name = Cut(d.name, kDiscountNameMax);
  slip.Columns(std::string(onReceipt ? "" : "  ") + (d.amount < 0 ? "ЗНИЖКА" : "НАДБАВКА") +
                   (onReceipt ? " НА ЧЕК" : "") + (name.empty() ? "" : " " + name),
               host::FormatMoney(d.amount));
}

std::vector<std::string> CopyLines(const TJournalEntry& original, const TReceiptView& r) {
  TSlip slip;
  slip.Line(std::string((kWidth - 5) / 2, ' ') + "КОПIЯ");
  slip.Line(original.kind == "return" ? "ЧЕК ПОВЕРНЕННЯ" : "ЧЕК ПРОДАЖУ");
  slip.Line(PrintedTime(original.finishedAt.empty() ? original.acceptedAt : original.finishedAt));
  if (!r.cashier.empty()) slip.Line("КАСИР: " + Cut(r.cashier, kOperatorNameMax));
  slip.Rule();
  for (const TReceiptItem& item : r.items) {
    slip.Wrapped(Cut(item.name, kItemNameMax));
    slip.Columns("  " + Thousandths(item.quantity) + " x " + host::FormatMoney(item.price),
                 host::FormatMoney(item.amount) + " " + TaxLetter(item.tax));
    for (const TReceiptDiscount& d : item.discounts) Discount(slip, false, d);
  }
  for (const TReceiptDiscount& d : r.discounts) Discount(slip, true, d);
  slip.Rule();
  slip.Columns("СУМА", host::FormatMoney(r.total));
  // The payments as the printer took them: in order until the total is paid; what they left
  // was paid by the driver's closing payment; only the overpaid rest is change.
  int64_t paid = 0;
  for (const TReceiptPayment& p : r.payments) {
    if (paid >= r.total) break;
    slip.Columns(PaymentName(p.type), host::FormatMoney(p.amount));
    paid += p.amount;
  }
  if (paid < r.total) slip.Columns(PaymentName(kRestPayment), host::FormatMoney(r.total - paid));
  if (paid > r.total) slip.Columns("РЕШТА", host::FormatMoney(paid - r.total));
  slip.Rule();
  slip.Line("НЕ Є ФIСКАЛЬНИМ ЧЕКОМ");
  slip.Wrapped("КЛЮЧ " + original.key);
  return slip.Lines();
}

}  // namespace

TStatus CopyDocument(const TKinds& kinds, const TJournalEntry& original, TDocument& doc) {
  const std::string& key = original.key;
  const TKind* kind = nullptr;
  for (const TKind& k : kinds.Rows())
    if (k.kind == original.kind && (k.kind == "receipt" || k.kind == "return")) kind = &k;
  if (!kind)
    return NoCopy("document " + key + " is a " + original.kind +
                  ": only a receipt or a return has a copy");
  switch (original.state) {
    case TDocumentState::Done: break;
    case TDocumentState::Printing:
      return NoCopy("document " + key + " is still printing: its copy once it is done");
    case TDocumentState::Failed:
      return NoCopy("document " + key + " failed (" + original.message +
                    "): nothing fiscal was completed, so there is nothing to copy");
    case TDocumentState::Unknown:
      return NoCopy("document " + key +
                    " is unknown: it may never have been recorded by the printer, and a copy "
                    "would pass for its receipt; look it up on the printer first");
  }
  json body;
  if (!TKinds::BodyOf(*kind, original.request, body).ok())
    return NoCopy("the journal does not keep what was sent under " + key +
                  " in a form kovrad "
                  "reads: no copy can be made of it");
  doc = {};
  doc.kind = kCopyKind;
  doc.fiscal = false;
  doc.call = TDriverCall::Unfiscal;
  doc.xml = host::TextXml(CopyLines(original, ReadReceipt(body)), true, false);
  doc.canonical = "json " + json{{"copyOf", key}}.dump();
  return {};
}

}  // namespace kovrad
