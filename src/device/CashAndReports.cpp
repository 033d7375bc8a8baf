// Cash put in and taken out, and the printer's reports: X, Z, by articles, by numbers and by
// dates.
#include <cstdint>
#include <string>
#include <string_view>

#include "device/DocumentSupport.h"
#include "device/TDevice.h"
#include "xml/SimpleXml.h"

namespace kovra {

namespace {

// The cash commands carry the magnitude in 32 bits.
constexpr uint64_t kMaxCashMagnitude = 0xFFFFFFFFu;

enum class TAmountText { NotInteger, Integer, TooWide };

// A cash amount: an optional sign and decimal digits. Digits beyond what 64 bits hold are
// still an amount (a too large one), not "no amount", so that they are refused, not skipped.
TAmountText ParseAmount(std::string_view text, int64_t& amount) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
  if (i == text.size()) return TAmountText::NotInteger;
  uint64_t magnitude = 0;
  bool wide = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return TAmountText::NotInteger;
    if (!wide) {
      magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
      wide = magnitude > kMaxCashMagnitude;
    }
  }
  if (wide) return TAmountText::TooWide;
  amount = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return TAmountText::Integer;
}

bool IsTrimmed(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsTrimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsTrimmed(s.back())) s.remove_suffix(1);
  return s;
}

struct TFields {
  std::string_view first;
  std::string_view last;
};

// "first;last"; without a ";" the whole text is the last field; a second ";" ends the last.
TFields SplitParameters(std::string_view text) {
  TFields f;
  std::string_view rest = text;
  if (const size_t p = text.find(';'); p != std::string_view::npos) {
    f.first = text.substr(0, p);
    rest = text.substr(p + 1);
  }
  f.last = rest.substr(0, rest.find(';'));
  f.first = Trim(f.first);
  f.last = Trim(f.last);
  return f;
}

int32_t IntegerOrZero(std::string_view text) {
  int32_t value = 0;
  return ParseInt32(text, value) ? value : 0;
}

// Characters `from` and `from + 1` (counted from 1) of a date field, as a number; whatever of
// the pair lies inside the field is read.
int32_t DatePair(std::string_view field, size_t from) {
  if (field.size() < from) return 0;
  return IntegerOrZero(field.substr(from - 1, 2));
}

}  // namespace

int32_t TDevice::CashInOut(const TXmlNode& root) {
  // Refuse a wrong figure before any cash command goes out.
  for (TXmlNode p = root.FirstChild(); p; p = p.NextSibling()) {
    if (p.Name() != "Payment") continue;
    if (!p.HasAttribute("Value")) continue;  // moves nothing, as a value of 0
    const std::string text = doc::Cut(p.AttrText("Value"), ShortString::kMax);
    int64_t amount = 0;
    switch (ParseAmount(text, amount)) {
      case TAmountText::Integer: break;
      // "12.50" or " 5000" is money the host meant to move: skipping it would report cash
      // that never went in.
      case TAmountText::NotInteger:
        return Fail(Res::kBadDocument, "Bad integer attribute Value value: \"" + text + "\"");
      case TAmountText::TooWide:
        return Fail(Res::kBadDocument, "Value out of range: <Payment Value=\"" + text + "\">");
    }
  }

  for (TXmlNode p = root.FirstChild(); p; p = p.NextSibling()) {
    if (p.Name() != "Payment") continue;
    const std::string text = doc::Cut(p.AttrText("Value"), ShortString::kMax);
    LogLine(1, "Value = \"" + text + "\"");
    int64_t amount = 0;
    // Checked above: only an absent Value is no integer here.
    if (ParseAmount(text, amount) != TAmountText::Integer || amount == 0) continue;
    const uint64_t magnitude =
        amount < 0 ? static_cast<uint64_t>(-amount) : static_cast<uint64_t>(amount);
    BeginCommand(amount < 0 ? Cmd::kCashOut : Cmd::kCashIn);
    PutInt32(static_cast<int32_t>(static_cast<uint32_t>(magnitude)));
    EndCommand();
    if (const int32_t result = Execute(); result != Res::kOk) return result;
  }
  return Res::kOk;
}

namespace {

void PutPassword(TDevice& device, int32_t password) {
  device.BeginSecret();
  device.PutInt16(static_cast<uint16_t>(password));
  device.EndSecret();
}

}  // namespace

int32_t TDevice::XReport() {
  BeginCommand(Cmd::kXReport);
  PutPassword(*this, PswReport);
  EndCommand();
  return Execute();
}

int32_t TDevice::ZReport() {
  BeginCommand(Cmd::kZReport);
  PutPassword(*this, PswReport);
  EndCommand();
  return Execute();
}

int32_t TDevice::ReportByArticles() {
  BeginCommand(Cmd::kReportByArticles);
  PutPassword(*this, PswReport);
  EndCommand();
  return Execute();
}

int32_t TDevice::ReportByNumbers(const std::string& parameters) {
  const TFields f = SplitParameters(parameters);
  BeginCommand(Cmd::kBriefByNumbers);
  PutPassword(*this, PswReport);
  PutInt16(static_cast<uint16_t>(IntegerOrZero(f.first)));
  PutInt16(static_cast<uint16_t>(IntegerOrZero(f.last)));
  EndCommand();
  return Execute();
}

int32_t TDevice::ReportByDates(bool detailed, const std::string& parameters) {
  BeginCommand(detailed ? Cmd::kDetailByDates : Cmd::kBriefByDates);
  PutPassword(*this, PswReport);
  const TFields f = SplitParameters(parameters);
  // Dates are written year first, as 2012-05-31; the printer wants day, month, year.
  for (const std::string_view date : {f.first, f.last}) {
    PutBcd(static_cast<uint8_t>(DatePair(date, 9)));
    PutBcd(static_cast<uint8_t>(DatePair(date, 6)));
    PutBcd(static_cast<uint8_t>(DatePair(date, 3)));
  }
  EndCommand();
  return Execute();
}

}  // namespace kovra
