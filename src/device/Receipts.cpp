// A sale, a return or a deletion: item lines with their tax groups and discounts, the
// receipt's discounts, the payments and, when they leave the receipt open, the closing payment.
#include <cstdint>
#include <string>
#include <vector>

#include "device/DocumentSupport.h"
#include "device/TDevice.h"
#include "text/Common.h"
#include "xml/SimpleXml.h"

namespace kovra {

namespace {

// Field limits of the item, discount and payment commands.
constexpr int32_t kMinQuantity = -8388608;  // 24 bits, two's complement
constexpr int32_t kMaxQuantity = 16777215;  // 24 bits, unsigned
constexpr int32_t kMaxTypeIndex = 255;
constexpr size_t kItemNameLength = 50;
constexpr size_t kDiscountNameLength = 25;
constexpr uint8_t kItemDiscount = 1;
constexpr uint8_t kReceiptDiscount = 3;
constexpr uint8_t kClosingPaymentType = 3;
constexpr uint32_t kSignBit = 0x80000000u;

struct TDiscount {
  std::string name;
  int32_t value = 0;
};

struct TItem {
  std::string name;
  int32_t price = 0;
  int32_t quantity = 0;
  int32_t code = 0;
  int32_t taxIndex = 0;
  std::vector<TDiscount> discounts;
};

struct TPayment {
  int32_t typeIndex = 0;
  int32_t value = 0;
};

struct TReceipt {
  std::vector<TItem> items;
  std::vector<TDiscount> discounts;
  std::vector<TPayment> payments;
};

[[noreturn]] void OutOfRange(std::string_view element, std::string_view attribute, int32_t value) {
  throw TXmlError("Value out of range: <" + std::string(element) + " " + std::string(attribute) +
                  "=\"" + std::to_string(value) + "\">");
}

// The discount children named "Discount" of `discounts` (which may be null).
std::vector<TDiscount> ReadDiscounts(const TXmlNode& discounts) {
  std::vector<TDiscount> out;
  if (!discounts) return out;
  for (TXmlNode d = discounts.FirstChild(); d; d = d.NextSibling()) {
    if (d.Name() != "Discount") continue;
    TDiscount discount;
    discount.name = d.AttrText("Name");
    discount.value = d.AttrInt("Value");
    // The command carries a sign bit and a 31-bit magnitude.
    if (discount.value == INT32_MIN) OutOfRange("Discount", "Value", discount.value);
    out.push_back(std::move(discount));
  }
  return out;
}

// Reads and checks the whole receipt first, so that bad input never leaves a half-printed
// receipt on the printer.
TReceipt ReadReceipt(const TXmlNode& receipt, const TXmlNode& items) {
  TReceipt out;
  for (TXmlNode node = items.FirstChild(); node; node = node.NextSibling()) {
    if (node.Name() != "Item") continue;
    TItem item;
    const TXmlNode taxes = node.FindChild("Taxes");
    const TXmlNode tax = taxes ? taxes.FindChild("Tax") : TXmlNode();
    item.taxIndex = tax ? tax.AttrInt("TaxRateIndex") : 0;
    item.name = node.AttrText("Name");
    item.price = node.AttrInt("PricePerOne");
    item.quantity = node.AttrInt("Quantity");
    item.code = node.AttrInt("Code");
    if (item.quantity < kMinQuantity || item.quantity > kMaxQuantity) {
      OutOfRange("Item", "Quantity", item.quantity);
    }
    item.discounts = ReadDiscounts(node.FindChild("Discounts"));
    out.items.push_back(std::move(item));
  }
  out.discounts = ReadDiscounts(receipt.FindChild("Discounts"));
  if (const TXmlNode payments = receipt.FindChild("Payments")) {
    for (TXmlNode p = payments.FirstChild(); p; p = p.NextSibling()) {
      if (p.Name() != "Payment") continue;
      TPayment payment;
      payment.typeIndex = p.AttrInt("TypeIndex");
      payment.value = p.AttrInt("Value");
      if (payment.typeIndex < 0 || payment.typeIndex > kMaxTypeIndex) {
        OutOfRange("Payment", "TypeIndex", payment.typeIndex);
      }
      out.payments.push_back(payment);
    }
  }
  return out;
}

// The tax group's letter as the log shows it (А for 0, Б for 1, ...).
std::string TaxLetter(int32_t index) {
  const char byte = static_cast<char>(static_cast<uint8_t>(192u + static_cast<uint32_t>(index)));
  // From code page 1251 as every Cyrillic text of ours, whatever the till's own code page.
  return CodePageToUtf8(std::string(1, byte), 1251);
}

uint32_t SignAndMagnitude(int32_t value) {
  if (value >= 0) return static_cast<uint32_t>(value);
  return (0u - static_cast<uint32_t>(value)) | kSignBit;
}

}  // namespace

int32_t TDevice::MakeCheck(const TXmlNode& root, bool isReturn) {
  const uint8_t itemCode = isReturn ? Cmd::kReturnItem : Cmd::kSaleItem;
  int32_t result = Res::kOk;

  auto finish = [&](int32_t res) {
    LogStamped(1, "MakeCheck.Result = " + std::to_string(res));
    return res;
  };
  auto missing = [&](const char* message) {
    LastErrorCode = Res::kBadDocument;
    LastErrorText = message;
    LogLine(0, message);
    return finish(Res::kBadDocument);
  };

  const TXmlNode receiptNode = root.FindChild("Receipt");
  if (!receiptNode) return missing("Tag not found: Receipt->Receipt");
  const TXmlNode itemsNode = receiptNode.FindChild("Items");
  if (!itemsNode) return missing("Tag not found: Receipt->Receipt->Items");

  TReceipt receipt;
  try {
    receipt = ReadReceipt(receiptNode, itemsNode);
  } catch (const TXmlError& e) {
    return finish(Fail(Res::kBadDocument, e.what()));
  }

  auto sendDiscount = [&](uint8_t scope, const TDiscount& d) {
    LogLine(2, "Disc " + d.name + " " + doc::FormatUnits(d.value, 2));
    BeginCommand(Cmd::kDiscount);
    PutByte(scope);
    PutInt32(static_cast<int32_t>(SignAndMagnitude(d.value)));
    PutText(EncodeText(d.name), kDiscountNameLength);
    EndCommand();
    return Execute();
  };

  for (const TItem& item : receipt.items) {
    LogLine(2, "Line " + std::to_string(item.code) + " " + item.name + "  " +
                   doc::FormatUnits(item.price, 2) + " * " + doc::FormatUnits(item.quantity, 3) +
                   " " + TaxLetter(item.taxIndex));
    BeginCommand(itemCode);
    PutInt24(item.quantity);
    PutByte(3);
    PutInt32(item.price);
    PutByte(static_cast<uint8_t>(static_cast<uint32_t>(item.taxIndex) + 128u));
    PutText(EncodeText(item.name), kItemNameLength);
    PutInt32(item.code);
    PutInt16(0);
    EndCommand();
    result = Execute();
    for (size_t i = 0; result == Res::kOk && i < item.discounts.size(); ++i) {
      result = sendDiscount(kItemDiscount, item.discounts[i]);
    }
    if (result != Res::kOk) return finish(result);
  }

  for (const TDiscount& d : receipt.discounts) {
    result = sendDiscount(kReceiptDiscount, d);
    if (result != Res::kOk) return finish(result);
  }

  if (ReceiptOpen()) LogLine(2, "Total: " + doc::FormatUnits(ReplyInt32(4), 2));

  for (const TPayment& p : receipt.payments) {
    if (p.value <= 0) continue;
    LogLine(2, "Pay  " + std::to_string(p.typeIndex) + " " + doc::FormatUnits(p.value, 2));
    BeginCommand(Cmd::kPayment);
    PutByte(static_cast<uint8_t>(p.typeIndex));
    PutInt32(p.value);
    EndCommand();
    result = Execute();
    if (result != Res::kOk) return finish(result);
  }

  if (ReceiptOpen()) {
    LogLine(2, "Not enough pay, rest: " + doc::FormatUnits(ReplyInt32(4), 2));
    BeginCommand(Cmd::kPayment);
    PutByte(kClosingPaymentType);
    PutInt32(static_cast<int32_t>(kSignBit));
    EndCommand();
    // A receipt the printer did not close is no sale: its failure is the receipt's result.
    result = Execute();
  }
  return finish(result);
}

}  // namespace kovra
