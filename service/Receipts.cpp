/*
 * Turns a receipt's JSON body into a TReceiptView, adding up the total and the payments on the
 * way, and derives the warnings for its sender. ReceiptWarnings reads the body through
 * ReadReceipt, compares what is paid with the total, then measures names against the printer's
 * limits. Nothing is kept between calls.
 */
#include "Receipts.h"

#include "Fields.h"
#include "host/Documents.h"
#include "host/Text.h"

namespace kovrad {

namespace {

using nlohmann::json;

// Serves both an item and the whole body. The key is looked for first because operator[] on a
// const json must not be given a missing key.
std::vector<TReceiptDiscount> DiscountsOf(const json& holder) {
  std::vector<TReceiptDiscount> out;
  if (!holder.contains("discounts")) return out;
  for (const json& d : holder["discounts"])
    out.push_back({TextOf(d, "name"), IntegerOf(d, "amount")});
  return out;
}

// "items[2].name: ..." for a name the printer cuts.
void NoteLong(std::vector<std::string>& out, const std::string& where, const std::string& text,
              size_t max) {
  // A name of exactly max characters passes: an item name of 50 gives no warning, one of 51 does.
  if (host::PrinterLength(text) <= max) return;
  out.push_back(where + ": longer than " + std::to_string(max) +
                " characters; the printer prints the first " + std::to_string(max));
}

}  // namespace

TReceiptView ReadReceipt(const json& body) {
  TReceiptView r;
  r.cashier = TextOf(body, "operator");
  // Unlike discounts and payments, items is read without a check, so the body must hold it.
  for (const json& i : body["items"]) {
    TReceiptItem item;
    item.name = TextOf(i, "name");
    item.price = IntegerOf(i, "price");
    item.quantity = IntegerOf(i, "quantity");
    item.tax = static_cast<int>(IntegerOf(i, "tax"));
    item.amount = host::ItemAmount(item.price, item.quantity);
    item.discounts = DiscountsOf(i);
    r.total += item.amount;
    // Discounts carry their own sign and are added: a line of 1000 with a discount of -100 brings
    // 900 to the total.
    for (const TReceiptDiscount& d : item.discounts) r.total += d.amount;
    r.items.push_back(std::move(item));
  }
  r.discounts = DiscountsOf(body);
  for (const TReceiptDiscount& d : r.discounts) r.total += d.amount;
  // Without payments paid stays 0, so a total above 0 then leads to the payments warning.
  if (body.contains("payments")) {
    for (const json& p : body["payments"]) {
      r.payments.push_back({static_cast<int>(IntegerOf(p, "type")), IntegerOf(p, "amount")});
      r.paid += r.payments.back().amount;
    }
  }
  return r;
}

std::vector<std::string> OperatorWarnings(const json& body) {
  std::vector<std::string> out;
  NoteLong(out, "operator", TextOf(body, "operator"), kOperatorNameMax);
  return out;
}

std::vector<std::string> ReceiptWarnings(const json& body) {
  const TReceiptView r = ReadReceipt(body);
  std::vector<std::string> out;
  // The host's right (the driver closes the receipt itself), but seldom what was meant.
  if (r.paid < r.total)
    out.push_back("payments: " + host::FormatMoney(r.paid) + " do not cover the total of " +
                  host::FormatMoney(r.total) +
                  "; the driver closes the receipt with its own closing payment (type 3) for the "
                  "rest, " +
                  host::FormatMoney(r.total - r.paid));
  for (std::string& w : OperatorWarnings(body)) out.push_back(std::move(w));
  // Indexes count from 0 as in the JSON array: the third item's second discount is
  // "items[2].discounts[1].name".
  for (size_t i = 0; i < r.items.size(); ++i) {
    const std::string at = "items[" + std::to_string(i) + "]";
    NoteLong(out, at + ".name", r.items[i].name, kItemNameMax);
    for (size_t d = 0; d < r.items[i].discounts.size(); ++d)
      NoteLong(out, at + ".discounts[" + std::to_string(d) + "].name", r.items[i].discounts[d].name,
               kDiscountNameMax);
  }
  for (size_t d = 0; d < r.discounts.size(); ++d)
    NoteLong(out, "discounts[" + std::to_string(d) + "].name", r.discounts[d].name,
             kDiscountNameMax);
  return out;
}

// The group is not checked here, so the caller keeps it within 0 to 15.
std::string TaxLetter(int group) {
  std::string out;
  // А to П: the letters of the groups kovrad takes (0 to 15) follow one another in Unicode.
  common::AppendUtf8(out, static_cast<char32_t>(0x0410 + group));
  return out;
}

}  // namespace kovrad
