// A sale, a return or a deletion: item lines with their tax groups and discounts, the
// receipt's discounts, the payments and, when they leave the receipt open, the closing payment.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "documents/DocumentSupport.h"
#include "documents/Documents.h"
#include "link/Protocol.h"
#include "text/Common.h"

namespace kovra {

namespace {

// Field limits of the item, discount and payment commands.
constexpr int32_t kMinQuantity = -8388608;  // 24 bits, two's complement
constexpr int32_t kMaxQuantity = 16777215;  // 24 bits, unsigned
constexpr int32_t kMaxTypeIndex = 255;
constexpr uint8_t kItemNameLength = 50;
constexpr uint8_t kDiscountNameLength = 25;
constexpr uint8_t kItemDiscount = 1;
constexpr uint8_t kReceiptDiscount = 3;
constexpr uint8_t kQuantityDecimals = 3;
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

// Reads the whole receipt first, so that bad input never leaves a half-printed receipt on the
// printer. The first failure is kept; the reading stops there.
class TReceiptReader {
 public:
  bool Failed() const { return !failure_.empty(); }
  const std::string& Failure() const { return failure_; }

  TReceipt Read(const TXmlNode& receipt, const TXmlNode& items) {
    TReceipt out;
    for (TXmlNode node = items.FirstChild(); node && !Failed(); node = node.NextSibling()) {
      if (node.Name() == "Item") out.items.push_back(ReadItem(node));
    }
    out.discounts = ReadDiscounts(receipt.FindChild("Discounts"));
    const TXmlNode payments = receipt.FindChild("Payments");
    for (TXmlNode p = payments.FirstChild(); p && !Failed(); p = p.NextSibling()) {
      if (p.Name() != "Payment") continue;
      TPayment payment;
      payment.typeIndex = Int(p, "TypeIndex");
      payment.value = Int(p, "Value");
      Check(payment.typeIndex >= 0 && payment.typeIndex <= kMaxTypeIndex, "Payment", "TypeIndex",
            payment.typeIndex);
      out.payments.push_back(payment);
    }
    return out;
  }

 private:
  int32_t Int(const TXmlNode& node, std::string_view name) {
    int32_t value = 0;
    if (!Failed()) node.TryAttrInt(name, 0, value, failure_);
    return value;
  }

  void Check(bool inRange, std::string_view element, std::string_view attribute, int32_t value) {
    if (inRange || Failed()) return;
    failure_ = "Value out of range: <" + std::string(element) + " " + std::string(attribute) +
               "=\"" + std::to_string(value) + "\">";
  }

  TItem ReadItem(const TXmlNode& node) {
    TItem item;
    const TXmlNode tax = node.FindChild("Taxes").FindChild("Tax");
    item.taxIndex = Int(tax, "TaxRateIndex");
    item.name = node.AttrText("Name");
    item.price = Int(node, "PricePerOne");
    item.quantity = Int(node, "Quantity");
    item.code = Int(node, "Code");
    Check(item.quantity >= kMinQuantity && item.quantity <= kMaxQuantity, "Item", "Quantity",
          item.quantity);
    item.discounts = ReadDiscounts(node.FindChild("Discounts"));
    return item;
  }

  // The children named "Discount" of `discounts` (which may be null).
  std::vector<TDiscount> ReadDiscounts(const TXmlNode& discounts) {
    std::vector<TDiscount> out;
    for (TXmlNode d = discounts.FirstChild(); d && !Failed(); d = d.NextSibling()) {
      if (d.Name() != "Discount") continue;
      TDiscount discount;
      discount.name = d.AttrText("Name");
      discount.value = Int(d, "Value");
      // The command carries a sign bit and a 31-bit magnitude.
      Check(discount.value != INT32_MIN, "Discount", "Value", discount.value);
      out.push_back(std::move(discount));
    }
    return out;
  }

  std::string failure_;
};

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

TResult SendDiscount(TSession& s, uint8_t scope, const TDiscount& d) {
  s.Log().LogLine(2, "Disc " + d.name + " " + doc::FormatUnits(d.value, 2));
  TCommand command = s.BeginCommand(Cmd::kDiscount);
  command.PutByte(scope)
      .PutInt32(static_cast<int32_t>(SignAndMagnitude(d.value)))
      .PutText(EncodeText(d.name), kDiscountNameLength);
  return s.Execute(command);
}

TResult SendItem(TSession& s, uint8_t code, const TItem& item) {
  s.Log().LogLine(2, "Line " + std::to_string(item.code) + " " + item.name + "  " +
                         doc::FormatUnits(item.price, 2) + " * " +
                         doc::FormatUnits(item.quantity, 3) + " " + TaxLetter(item.taxIndex));
  TCommand command = s.BeginCommand(code);
  command.PutInt24(item.quantity)
      .PutByte(kQuantityDecimals)
      .PutInt32(item.price)
      .PutByte(static_cast<uint8_t>(static_cast<uint32_t>(item.taxIndex) + 128u))
      .PutText(EncodeText(item.name), kItemNameLength)
      .PutInt32(item.code)
      .PutInt16(0);
  TResult result = s.Execute(command);
  for (size_t i = 0; result == Res::kOk && i < item.discounts.size(); ++i) {
    result = SendDiscount(s, kItemDiscount, item.discounts[i]);
  }
  return result;
}

TResult SendPayment(TSession& s, uint8_t typeIndex, int32_t value) {
  return s.Execute(s.BeginCommand(Cmd::kPayment).PutByte(typeIndex).PutInt32(value));
}

// Items, receipt discounts, payments and the closing payment; the first failure ends it.
TResult PrintReceipt(TSession& s, const TReceipt& receipt, bool isReturn) {
  const uint8_t itemCode = isReturn ? Cmd::kReturnItem : Cmd::kSaleItem;
  for (const TItem& item : receipt.items) {
    if (const TResult r = SendItem(s, itemCode, item); r != Res::kOk) return r;
  }
  for (const TDiscount& d : receipt.discounts) {
    if (const TResult r = SendDiscount(s, kReceiptDiscount, d); r != Res::kOk) return r;
  }
  TLog& log = s.Log();
  if (s.Reply().ReceiptOpen())
    log.LogLine(2, "Total: " + doc::FormatUnits(s.Reply().ReplyInt32(4), 2));
  for (const TPayment& p : receipt.payments) {
    if (p.value <= 0) continue;
    log.LogLine(2, "Pay  " + std::to_string(p.typeIndex) + " " + doc::FormatUnits(p.value, 2));
    if (const TResult r = SendPayment(s, static_cast<uint8_t>(p.typeIndex), p.value);
        r != Res::kOk) {
      return r;
    }
  }
  if (!s.Reply().ReceiptOpen()) return Res::kOk;
  log.LogLine(2, "Not enough pay, rest: " + doc::FormatUnits(s.Reply().ReplyInt32(4), 2));
  // A receipt the printer did not close is no sale: its failure is the receipt's result.
  return SendPayment(s, kClosingPaymentType, static_cast<int32_t>(kSignBit));
}

// A required element is missing: a level-0 line, unstamped.
TResult Missing(TSession& s, const char* message) {
  s.LastError().Set(Res::kBadDocument, message);
  s.Log().LogLine(0, message);
  return Res::kBadDocument;
}

TResult CheckReceipt(TSession& s, const TXmlNode& root, bool isReturn) {
  const TXmlNode receiptNode = root.FindChild("Receipt");
  if (!receiptNode) return Missing(s, "Tag not found: Receipt->Receipt");
  const TXmlNode itemsNode = receiptNode.FindChild("Items");
  if (!itemsNode) return Missing(s, "Tag not found: Receipt->Receipt->Items");
  TReceiptReader reader;
  const TReceipt receipt = reader.Read(receiptNode, itemsNode);
  if (reader.Failed()) return s.Fail(Res::kBadDocument, reader.Failure());
  return PrintReceipt(s, receipt, isReturn);
}

}  // namespace

TResult MakeCheck(TSession& session, const TXmlNode& root, bool isReturn) {
  const TResult result = CheckReceipt(session, root, isReturn);
  session.Log().LogStamped(1, "MakeCheck.Result = " + std::to_string(result));
  return result;
}

}  // namespace kovra
