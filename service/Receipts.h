// A receipt or return as the printer will count and print it, read from its checked JSON form:
// the item lines' amounts, the total, what the payments pay and give back. The answers'
// warnings and a receipt's copy are made from it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kovrad {

// What the printer takes of a name: the rest is cut off on the paper.
constexpr size_t kItemNameMax = 50;
constexpr size_t kDiscountNameMax = 25;
constexpr size_t kOperatorNameMax = 15;

struct TReceiptDiscount {
  std::string name;
  int64_t amount = 0;  // negative: a discount, positive: a surcharge
};

struct TReceiptItem {
  std::string name;
  int64_t price = 0, quantity = 0;
  int tax = 0;
  int64_t amount = 0;  // as the printer rounds it, before the item's discounts
  std::vector<TReceiptDiscount> discounts;
};

struct TReceiptPayment {
  int type = 0;
  int64_t amount = 0;
};

struct TReceiptView {
  std::string cashier;
  std::vector<TReceiptItem> items;
  std::vector<TReceiptDiscount> discounts;  // on the whole receipt
  std::vector<TReceiptPayment> payments;    // as sent (every one is above 0)
  int64_t total = 0;                        // items and all discounts
  int64_t paid = 0;
};

// From a body that passed the receipt's checks.
TReceiptView ReadReceipt(const nlohmann::json& body);

// What the printer will do with a receipt's body that its sender may not expect: payments
// short of the total, names longer than the printer prints.
std::vector<std::string> ReceiptWarnings(const nlohmann::json& body);
// The same for a cashier's name alone (cash in and out).
std::vector<std::string> OperatorWarnings(const nlohmann::json& body);

// The tax group's letter: 0 is А, 1 Б, ...
std::string TaxLetter(int group);

}  // namespace kovrad
