// Cash put in and taken out: one command per non-zero amount of the document's payments.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Numbers.h"
#include "documents/DocumentSupport.h"
#include "documents/Documents.h"
#include "link/Protocol.h"

namespace kovra {

namespace {

// The cash commands carry the magnitude in 32 bits.
constexpr uint64_t kMaxCashMagnitude = 0xFFFFFFFFu;

enum class TAmountText { NotInteger, Integer, TooWide };

// A cash amount: an optional sign and decimal digits. Digits beyond what 64 bits hold are
// still an amount (a too large one), not "no amount", so that they are refused, not skipped.
TAmountText ParseAmount(std::string_view text, int64_t& amount) {
  const auto d = common::ParseDecimal(text);
  if (!d) return TAmountText::NotInteger;
  if (d->overflow || d->magnitude > kMaxCashMagnitude) return TAmountText::TooWide;
  const auto magnitude = static_cast<int64_t>(d->magnitude);
  amount = d->negative ? -magnitude : magnitude;
  return TAmountText::Integer;
}

std::string ValueText(const TXmlNode& payment) {
  return doc::Cut(payment.AttrText("Value"), ShortString::kMax);
}

}  // namespace

TResult CashInOut(TSession& session, const TXmlNode& root) {
  // Refuse a wrong figure before any cash command goes out.
  for (TXmlNode p = root.FirstChild(); p; p = p.NextSibling()) {
    if (p.Name() != "Payment") continue;
    if (!p.HasAttribute("Value")) continue;  // moves nothing, as a value of 0
    const std::string text = ValueText(p);
    int64_t amount = 0;
    switch (ParseAmount(text, amount)) {
      case TAmountText::Integer: break;
      // "12.50" or " 5000" is money the host meant to move: skipping it would report cash
      // that never went in.
      case TAmountText::NotInteger:
        return session.Fail(Res::kBadDocument,
                            "Bad integer attribute Value value: \"" + text + "\"");
      case TAmountText::TooWide:
        return session.Fail(Res::kBadDocument,
                            "Value out of range: <Payment Value=\"" + text + "\">");
    }
  }

  for (TXmlNode p = root.FirstChild(); p; p = p.NextSibling()) {
    if (p.Name() != "Payment") continue;
    const std::string text = ValueText(p);
    session.Log().LogLine(1, "Value = \"" + text + "\"");
    int64_t amount = 0;
    // Checked above: only an absent Value is no integer here.
    if (ParseAmount(text, amount) != TAmountText::Integer || amount == 0) continue;
    const uint64_t magnitude =
        amount < 0 ? static_cast<uint64_t>(-amount) : static_cast<uint64_t>(amount);
    TCommand command = session.BeginCommand(amount < 0 ? Cmd::kCashOut : Cmd::kCashIn);
    command.PutInt32(static_cast<int32_t>(static_cast<uint32_t>(magnitude)));
    if (const TResult result = session.Execute(command); result != Res::kOk) return result;
  }
  return Res::kOk;
}

}  // namespace kovra
