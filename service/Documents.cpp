#include "Documents.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <set>
#include <vector>

#include "host/Documents.h"
#include "host/Text.h"

namespace kovrad {

namespace {

using nlohmann::json;

// Thrown by the checks below; becomes a 422 naming the field.
struct TInvalid {
  std::string message;
};

[[noreturn]] void Invalid(const std::string& path, const std::string& expected) {
  throw TInvalid{path + ": " + expected};
}

std::string Join(const std::string& path, const std::string& field) {
  return path.empty() ? field : path + "." + field;
}

void CheckFields(const json& object, const std::string& path, std::set<std::string> allowed) {
  if (!object.is_object()) Invalid(path.empty() ? "body" : path, "an object");
  for (const auto& [name, value] : object.items()) {
    if (!allowed.count(name)) Invalid(Join(path, name), "not a field here");
  }
}

const json* Field(const json& object, const std::string& name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

int64_t IntegerValue(const json& v, const std::string& where, int64_t lo, int64_t hi,
                     const std::string& what) {
  const std::string expected = what + " from " + std::to_string(lo) + " to " + std::to_string(hi);
  // A fraction, even 2450.0, is refused: money and quantities are whole numbers.
  if (!v.is_number_integer()) Invalid(where, expected);
  if (v.is_number_unsigned() &&
      v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    Invalid(where, expected);
  const int64_t value = v.get<int64_t>();
  if (value < lo || value > hi) Invalid(where, expected);
  return value;
}

int64_t Integer(const json& object, const std::string& name, const std::string& path, int64_t lo,
                int64_t hi, const std::string& what, bool required = true, int64_t fallback = 0) {
  const json* v = Field(object, name);
  if (!v) {
    if (required) Invalid(Join(path, name), "required, " + what);
    return fallback;
  }
  return IntegerValue(*v, Join(path, name), lo, hi, what);
}

bool Boolean(const json& object, const std::string& name, const std::string& path, bool fallback) {
  const json* v = Field(object, name);
  if (!v) return fallback;
  if (!v->is_boolean()) Invalid(Join(path, name), "true or false");
  return v->get<bool>();
}

// A text for the printer: one line, no control characters, at most maxChars characters.
std::string Text(const json& v, const std::string& where, size_t maxChars, bool allowEmpty) {
  if (!v.is_string()) Invalid(where, "a string");
  const std::string text = v.get<std::string>();
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) Invalid(where, "text on one line, without control characters");
  }
  if (!allowEmpty && text.empty()) Invalid(where, "a text that is not empty");
  if (host::PrinterLength(text) > maxChars)
    Invalid(where, "at most " + std::to_string(maxChars) + " characters");
  return text;
}

std::string OptionalText(const json& object, const std::string& name, const std::string& path,
                         size_t maxChars) {
  const json* v = Field(object, name);
  return v ? Text(*v, Join(path, name), maxChars, true) : std::string();
}

const json& Array(const json& object, const std::string& name, const std::string& path,
                  size_t minCount, size_t maxCount) {
  const json* v = Field(object, name);
  const std::string where = Join(path, name);
  const std::string expected =
      "an array of " + std::to_string(minCount) + " to " + std::to_string(maxCount) + " entries";
  if (!v) Invalid(where, "required, " + expected);
  if (!v->is_array() || v->size() < minCount || v->size() > maxCount) Invalid(where, expected);
  return *v;
}

constexpr int64_t kInt31 = 2147483647;
const std::string kKopiykas = "an integer number of kopiykas";

// The cashier's name, when given, as the driver's <Header><Operator Name=".."/></Header>.
void AddOperator(const json& body, host::TElement& root) {
  const std::string name = OptionalText(body, "operator", "", 64);
  if (!name.empty())
    root.Child(host::TElement("Header").Child(host::TElement("Operator").Attr("Name", name)));
}

std::string Number(int64_t value) {
  return std::to_string(value);
}

void AddDiscounts(const json& holder, const std::string& path, host::TElement& to) {
  if (!Field(holder, "discounts")) return;
  const json& discounts = Array(holder, "discounts", path, 0, 100);
  host::TElement list("Discounts");
  for (size_t i = 0; i < discounts.size(); ++i) {
    const std::string at = Join(path, "discounts") + "[" + std::to_string(i) + "]";
    const json& d = discounts[i];
    CheckFields(d, at, {"name", "amount"});
    const std::string name = OptionalText(d, "name", at, 64);
    const int64_t amount = Integer(d, "amount", at, -kInt31, kInt31, kKopiykas);
    if (amount == 0) Invalid(at + ".amount", kKopiykas + ", not 0");
    list.Child(host::TElement("Discount").Attr("Name", name).Attr("Value", Number(amount)));
  }
  to.Child(std::move(list));
}

std::string ReceiptXml(const json& body, const char* docType) {
  CheckFields(body, "", {"operator", "items", "discounts", "payments"});
  host::TElement root("FiscalDocument");
  root.Attr("DocType", docType);
  AddOperator(body, root);
  host::TElement receipt("Receipt"), itemsXml("Items");
  const json& items = Array(body, "items", "", 1, 1000);
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string at = "items[" + std::to_string(i) + "]";
    const json& item = items[i];
    CheckFields(item, at, {"name", "price", "quantity", "tax", "code", "discounts"});
    const json* name = Field(item, "name");
    if (!name) Invalid(at + ".name", "required, a string");
    host::TElement x("Item");
    x.Attr("Name", Text(*name, at + ".name", 200, false));
    x.Attr("PricePerOne", Number(Integer(item, "price", at, 0, kInt31, kKopiykas)));
    x.Attr("Quantity",
           Number(Integer(item, "quantity", at, 1, 16777215, "an integer number of thousandths")));
    if (Field(item, "code"))
      x.Attr("Code", Number(Integer(item, "code", at, 0, kInt31, "an integer")));
    const int64_t tax = Integer(item, "tax", at, 0, 15, "a tax group index", false);
    x.Child(host::TElement("Taxes").Child(host::TElement("Tax").Attr("TaxRateIndex", Number(tax))));
    AddDiscounts(item, at, x);
    itemsXml.Child(std::move(x));
  }
  receipt.Child(std::move(itemsXml));
  AddDiscounts(body, "", receipt);
  if (Field(body, "payments")) {
    const json& payments = Array(body, "payments", "", 0, 100);
    host::TElement list("Payments");
    for (size_t i = 0; i < payments.size(); ++i) {
      const std::string at = "payments[" + std::to_string(i) + "]";
      CheckFields(payments[i], at, {"type", "amount"});
      const int64_t type = Integer(payments[i], "type", at, 0, 255, "a payment type index");
      const int64_t amount = Integer(payments[i], "amount", at, 1, kInt31, kKopiykas);
      list.Child(
          host::TElement("Payment").Attr("TypeIndex", Number(type)).Attr("Value", Number(amount)));
    }
    receipt.Child(std::move(list));
  }
  root.Child(std::move(receipt));
  return root.Render();
}

std::string CashXml(const json& body) {
  CheckFields(body, "", {"operator", "amounts"});
  const json& amounts = Array(body, "amounts", "", 1, 100);
  host::TElement root("FiscalDocument");
  root.Attr("DocType", "CashInOut");
  AddOperator(body, root);
  for (size_t i = 0; i < amounts.size(); ++i) {
    const std::string at = "amounts[" + std::to_string(i) + "]";
    const int64_t amount = IntegerValue(amounts[i], at, -4294967295LL, 4294967295LL, kKopiykas);
    if (amount == 0) Invalid(at, kKopiykas + ", not 0");
    root.Child(host::TElement("Payment").Attr("Value", Number(amount)));
  }
  return root.Render();
}

std::string Date(const json& body, const std::string& name) {
  const json* v = Field(body, name);
  if (!v) Invalid(name, "required, a date written YYYY-MM-DD");
  if (!v->is_string() || !host::IsValidDate(v->get<std::string>()))
    Invalid(name, "a date written YYYY-MM-DD, from 2000 to 2099");
  return v->get<std::string>();
}

std::vector<std::string> Lines(const json& body, size_t minLines, size_t maxLines,
                               size_t maxChars) {
  const json& lines = Array(body, "lines", "", minLines, maxLines);
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i)
    out.push_back(Text(lines[i], "lines[" + std::to_string(i) + "]", maxChars, true));
  return out;
}

// Rejects duplicate names in an object: "amount" given twice has no one meaning.
json ParseStrict(const std::string& body) {
  std::vector<std::set<std::string>> open;
  return json::parse(body, [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) open.emplace_back();
    if (event == json::parse_event_t::object_end) open.pop_back();
    if (event == json::parse_event_t::key && !open.back().insert(parsed.get<std::string>()).second)
      throw TInvalid{parsed.get<std::string>() + ": given twice"};
    return true;
  });
}

// The media type without its parameters, lower-case; charset must be UTF-8 when given.
bool MediaType(const std::string& header, std::string& type) {
  std::string lower;
  for (char c : header) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  const size_t semi = lower.find(';');
  type = lower.substr(0, semi);
  while (!type.empty() && type.back() == ' ') type.pop_back();
  if (semi == std::string::npos) return true;
  std::string params = lower.substr(semi + 1);
  params.erase(0, params.find_first_not_of(' '));
  return params == "charset=utf-8" || params == "charset=\"utf-8\"";
}

bool IsBlank(const std::string& body) {
  return body.find_first_not_of(" \t\r\n") == std::string::npos;
}

bool JsonBody(const std::string& contentType, const std::string& body, json& out,
              TBodyError& error) {
  std::string type;
  if (!MediaType(contentType, type) || type != "application/json") {
    error = {415, "the body must be application/json in UTF-8"};
    return false;
  }
  if (!host::IsValidUtf8(body)) {
    error = {400, "the body is not UTF-8"};
    return false;
  }
  try {
    out = ParseStrict(body);
  } catch (const TInvalid& e) {
    error = {422, e.message};
    return false;
  } catch (const json::exception&) {
    error = {400, "the body is not valid JSON"};
    return false;
  }
  return true;
}

bool XmlReceipt(const std::string& kind, const std::string& body, TDocument& doc,
                TBodyError& error) {
  if (!host::IsValidUtf8(body)) {
    error = {400, "the body is not UTF-8"};
    return false;
  }
  std::string why;
  const auto read = host::ReadDocumentKind(body, why);
  if (!read) {
    error = {400, "the body is " + why};
    return false;
  }
  const bool fits = kind == "receipt" ? read->docType == "Receipt"
                                      : (read->docType == "Return" || read->docType == "Deletion");
  if (read->root != "FiscalDocument" || !fits) {
    error = {422, kind == "receipt" ? "DocType: a <FiscalDocument DocType=\"Receipt\">"
                                    : "DocType: a <FiscalDocument DocType=\"Return\">"};
    return false;
  }
  doc.xml = body;
  doc.canonical = "xml " + body;
  return true;
}

}  // namespace

std::string DocumentKindOf(const std::string& tail) {
  static const std::set<std::string> kKinds = {
      "receipt",         "return",        "cash", "reports/x", "reports/z", "reports/articles",
      "reports/numbers", "reports/dates", "text", "display",   "drawer"};
  if (!kKinds.count(tail)) return "";
  std::string kind = tail;
  if (kind.rfind("reports/", 0) == 0) kind = "report-" + kind.substr(8);
  return kind;
}

bool ReadDocument(const std::string& kind, const std::string& contentType, const std::string& body,
                  TDocument& doc, TBodyError& error) {
  doc = {};
  doc.kind = kind;
  doc.fiscal = kind != "text" && kind != "display" && kind != "drawer";
  std::string type;
  MediaType(contentType, type);
  if ((kind == "receipt" || kind == "return") &&
      (type == "application/xml" || type == "text/xml")) {
    std::string ignored;
    if (!MediaType(contentType, ignored)) {
      error = {415, "the body must be in UTF-8"};
      return false;
    }
    return XmlReceipt(kind, body, doc, error);
  }
  // Requests without a body take an empty one, or an empty object.
  const bool bodiless =
      kind == "report-x" || kind == "report-z" || kind == "report-articles" || kind == "drawer";
  json j = json::object();
  if (!(bodiless && IsBlank(body)) && !JsonBody(contentType, body, j, error)) return false;
  try {
    if (kind == "receipt") {
      doc.xml = ReceiptXml(j, "Receipt");
    } else if (kind == "return") {
      doc.xml = ReceiptXml(j, "Return");
    } else if (kind == "cash") {
      doc.xml = CashXml(j);
    } else if (kind == "report-x" || kind == "report-z" || kind == "report-articles") {
      CheckFields(j, "", {});
      doc.xml = host::ReportXml(kind == "report-x"   ? "X"
                                : kind == "report-z" ? "Z"
                                                     : "ByArticul",
                                "");
    } else if (kind == "report-numbers") {
      CheckFields(j, "", {"first", "last"});
      const int64_t first = Integer(j, "first", "", 1, 65535, "a Z report number");
      const int64_t last = Integer(j, "last", "", 1, 65535, "a Z report number");
      if (last < first) Invalid("last", "not below first");
      doc.xml = host::ReportXml("BriefByNumber", Number(first) + ";" + Number(last));
    } else if (kind == "report-dates") {
      CheckFields(j, "", {"from", "to", "detail"});
      const std::string from = Date(j, "from"), to = Date(j, "to");
      if (to < from) Invalid("to", "not before from");
      doc.xml = host::ReportXml(Boolean(j, "detail", "", false) ? "DetailByDate" : "BriefByDate",
                                from + ";" + to);
    } else if (kind == "text") {
      CheckFields(j, "", {"lines", "cut", "drawer"});
      const bool cut = Boolean(j, "cut", "", true), drawer = Boolean(j, "drawer", "", false);
      doc.call = TDriverCall::Unfiscal;
      doc.xml = host::TextXml(Lines(j, drawer ? 0 : 1, 500, 30), cut, drawer);
    } else if (kind == "display") {
      CheckFields(j, "", {"lines"});
      doc.call = TDriverCall::Display;
      doc.xml = host::DisplayXml(Lines(j, 1, 2, 20));
    } else if (kind == "drawer") {
      CheckFields(j, "", {});
      doc.call = TDriverCall::Unfiscal;
      doc.xml = host::DrawerXml();
    } else {
      error = {404, "no such request"};
      return false;
    }
  } catch (const TInvalid& e) {
    error = {422, e.message};
    return false;
  }
  doc.canonical = "json " + j.dump();
  return true;
}

bool ReadControlLine(const std::string& contentType, const std::string& body, std::string& line,
                     TBodyError& error) {
  json j;
  if (!JsonBody(contentType, body, j, error)) return false;
  try {
    CheckFields(j, "", {"line"});
    const json* v = Field(j, "line");
    if (!v) Invalid("line", "required, a control line of the virtual printer");
    line = Text(*v, "line", 200, false);
  } catch (const TInvalid& e) {
    error = {422, e.message};
    return false;
  }
  return true;
}

}  // namespace kovrad
