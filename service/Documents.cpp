/*
 * Builds the table of document kinds: a row joins the fields a JSON body may have with the
 * functions that check it further, warn about it and turn it into the driver's XML. The first
 * helpers describe fields, the next ones read a body into XML, and the kind functions put both
 * together for StandardKinds. The builders read required fields without looking whether they are
 * there, so a body has to pass CheckBody against its row's fields before build, rule or warnings
 * see it. ReadControlLine runs the same check on a one-field body that belongs to no row.
 */
#include "Documents.h"

#include "Receipts.h"
#include "host/Documents.h"
#include "kovrat5.h"

namespace kovrad {

namespace {

using host::TElement;
using nlohmann::json;

// The ceiling of one price, discount or payment: as kopiykas it is 21474836.47.
constexpr int64_t kInt31 = 2147483647;
constexpr int kMaxTextLines = 500;
const std::string kKopiykas = "an integer number of kopiykas";

TField Field(std::string name, TFieldType type) {
  TField f;
  f.name = std::move(name);
  f.type = type;
  return f;
}

TKind Kind(std::string name, std::string path, std::string title, bool fiscal, bool body,
           TDriverCall call = TDriverCall::Fiscal) {
  TKind k;
  k.kind = std::move(name);
  k.path = std::move(path);
  k.title = std::move(title);
  k.fiscal = fiscal;
  k.body = body;
  k.call = call;
  return k;
}

// `what` goes into the error messages without the range, which CheckInteger adds: "items[0].price:
// an integer number of kopiykas from 0 to 2147483647".
TField Integer(std::string name, int64_t lo, int64_t hi, std::string what, bool required = true) {
  TField f = Field(std::move(name), TFieldType::Integer);
  f.min = lo;
  f.max = hi;
  f.what = std::move(what);
  f.required = required;
  return f;
}

// For ranges that reach from below zero to above it, where min and max cannot shut out the 0 in
// between.
TField NonZero(TField f) {
  f.nonZero = true;
  return f;
}

// For a text min is only a flag, 1 when it must not be empty; max is a length as
// host::PrinterLength counts it.
TField Text(std::string name, int64_t maxChars, bool notEmpty, bool required) {
  TField f = Field(std::move(name), TFieldType::Text);
  f.min = notEmpty ? 1 : 0;
  f.max = maxChars;
  f.required = required;
  return f;
}

// The fallback is only described here: CheckBody does not write it into the body, so a builder
// passes the same value to BooleanOf.
TField Boolean(std::string name, bool fallback) {
  TField f = Field(std::move(name), TFieldType::Boolean);
  f.fallback = fallback;
  return f;
}

TField Date(std::string name) {
  TField f = Field(std::move(name), TFieldType::Date);
  f.required = true;
  return f;
}

// min and max count the entries, and the one entry stored describes every element.
TField Array(std::string name, int64_t lo, int64_t hi, TField entry, bool required) {
  TField f = Field(std::move(name), TFieldType::Array);
  f.min = lo;
  f.max = hi;
  f.required = required;
  f.entries.push_back(std::move(entry));
  return f;
}

// Has no name because it describes an array's entry, which is found by its index.
TField Object(TBodyFields fields) {
  TField f = Field("", TFieldType::Object);
  f.entries = std::move(fields);
  return f;
}

TField Titled(TField f, std::string title) {
  f.title = std::move(title);
  return f;
}

// Where a receipt's field is in the driver's XML.
TField Xml(TField f, std::string path) {
  // Inside an array the path starts at the entry's own element: "@Name" is an attribute of that
  // Item, "Taxes/Tax@TaxRateIndex" lies two elements deeper.
  f.xml = std::move(path);
  return f;
}

TField Operator() {
  return Xml(Titled(Text("operator", 64, false, false), "Cashier"), "Header/Operator@Name");
}

// One description serves an item and the whole receipt; only the path differs. The sign tells a
// discount from a surcharge, so 0 is refused.
TField Discounts(std::string xml) {
  return Xml(
      Titled(Array("discounts", 0, 100,
                   Object({Xml(Text("name", 64, false, false), "@Name"),
                           Xml(NonZero(Integer("amount", -kInt31, kInt31, kKopiykas)), "@Value")}),
                   false),
             "Discounts (negative) and surcharges"),
      std::move(xml));
}

// The paths given here and the elements ReceiptXml writes describe the same XML, so a field added
// or moved has to change in both.
TBodyFields ReceiptFields(int maxItems) {
  TField tax = Integer("tax", 0, 15, "a tax group index", false);
  tax.fallback = 0;
  // Quantities are thousandths, so 1500 is one and a half; the minimum of 1 refuses zero and
  // negative ones.
  const TField item = Object(
      {Xml(Titled(Text("name", 200, true, true), "Name"), "@Name"),
       Xml(Titled(Integer("price", 0, kInt31, kKopiykas), "Price"), "@PricePerOne"),
       Xml(Titled(Integer("quantity", 1, KOVRAT5_QUANTITY_MAX, "an integer number of thousandths"),
                  "Quantity"),
           "@Quantity"),
       Xml(Titled(Integer("code", 0, kInt31, "an integer", false), "Code"), "@Code"),
       Xml(Titled(tax, "Tax group"), "Taxes/Tax@TaxRateIndex"), Discounts("Discounts/Discount")});
  const TField payment = Object({Xml(Integer("type", 0, 255, "a payment type index"), "@TypeIndex"),
                                 Xml(Integer("amount", 1, kInt31, kKopiykas), "@Value")});
  // Only the items are required: a receipt may come without payments, or with an empty list of
  // them.
  return {Operator(),
          Xml(Titled(Array("items", 1, maxItems, item, true), "Items"), "Receipt/Items/Item"),
          Discounts("Receipt/Discounts/Discount"),
          Xml(Titled(Array("payments", 0, 100, payment, false), "Payments"),
              "Receipt/Payments/Payment")};
}

std::string Number(int64_t value) {
  return std::to_string(value);
}

// The cashier's name, when given, as the driver's <Header><Operator Name=".."/></Header>.
void AddOperator(const json& body, TElement& root) {
  const std::string name = TextOf(body, "operator");
  // TextOf gives an empty string for a missing field too, so an absent and an empty operator both
  // leave the Header out.
  if (!name.empty()) root.Child(TElement("Header").Child(TElement("Operator").Attr("Name", name)));
}

// `holder` is one item or the whole body. Without the field no element is written; an empty array
// still gives an empty Discounts.
void AddDiscounts(const json& holder, TElement& to) {
  if (!holder.contains("discounts")) return;
  TElement list("Discounts");
  for (const json& d : holder["discounts"])
    list.Child(TElement("Discount")
                   .Attr("Name", TextOf(d, "name"))
                   .Attr("Value", Number(IntegerOf(d, "amount"))));
  to.Child(std::move(list));
}

// A sale and a return share this layout and differ in docType alone. Each element is filled before
// it is moved into its parent, since it cannot be added to afterwards.
std::string ReceiptXml(const json& body, const char* docType) {
  TElement root("FiscalDocument");
  root.Attr("DocType", docType);
  AddOperator(body, root);
  TElement receipt("Receipt"), items("Items");
  for (const json& item : body["items"]) {
    TElement x("Item");
    x.Attr("Name", TextOf(item, "name"));
    x.Attr("PricePerOne", Number(IntegerOf(item, "price")));
    x.Attr("Quantity", Number(IntegerOf(item, "quantity")));
    // The code is written only when it was sent, while the tax group below is written for every
    // item.
    if (item.contains("code")) x.Attr("Code", Number(IntegerOf(item, "code")));
    x.Child(TElement("Taxes").Child(
        TElement("Tax").Attr("TaxRateIndex", Number(IntegerOf(item, "tax")))));
    AddDiscounts(item, x);
    items.Child(std::move(x));
  }
  receipt.Child(std::move(items));
  AddDiscounts(body, receipt);
  if (body.contains("payments")) {
    TElement list("Payments");
    // The payments keep the order of the body, which decides how they are counted towards the
    // total.
    for (const json& p : body["payments"])
      list.Child(TElement("Payment")
                     .Attr("TypeIndex", Number(IntegerOf(p, "type")))
                     .Attr("Value", Number(IntegerOf(p, "amount"))));
    receipt.Child(std::move(list));
  }
  root.Child(std::move(receipt));
  return root.Render();
}

std::string CashXml(const json& body) {
  TElement root("FiscalDocument");
  root.Attr("DocType", "CashInOut");
  AddOperator(body, root);
  for (const json& amount : body["amounts"])
    root.Child(TElement("Payment").Attr("Value", Number(amount.get<int64_t>())));
  return root.Render();
}

// Throws when an entry is not a string, which CheckBody has ruled out by then.
std::vector<std::string> Lines(const json& body) {
  return body["lines"].get<std::vector<std::string>>();
}

// The name "x" gives the kind "report-x" and the path "reports/x". The lambda keeps reportType as
// a pointer, so the string has to outlive the row.
TKind Report(std::string name, std::string title, const char* reportType) {
  TKind k = Kind("report-" + name, "reports/" + name, std::move(title), true, false);
  k.build = [reportType](const json&) { return host::ReportXml(reportType, ""); };
  return k;
}

// The name serves as kind and path at once. docType is kept as a pointer, as in Report.
TKind ReceiptKind(std::string name, std::string title, const char* docType,
                  std::vector<std::string> xmlDocTypes, int maxItems) {
  TKind k = Kind(name, name, std::move(title), true, true);
  k.fields = ReceiptFields(maxItems);
  k.build = [docType](const json& body) { return ReceiptXml(body, docType); };
  k.xmlDocTypes = std::move(xmlDocTypes);
  k.warnings = ReceiptWarnings;
  return k;
}

// Starts from a plain report and replaces what differs: it takes a body, and its build adds the
// range.
TKind ZByNumber() {
  TKind k = Report("numbers", "Z reports by number", KOVRAT5_REPORT_BRIEF_BY_NUMBER);
  k.body = true;
  k.fields = {Titled(Integer("first", 1, KOVRAT5_Z_NUMBER_MAX, "a Z report number"), "From"),
              Titled(Integer("last", 1, KOVRAT5_Z_NUMBER_MAX, "a Z report number"), "To")};
  // Compares two fields, which the field descriptions cannot do. Equal numbers pass and ask for a
  // single report.
  k.rule = [](const json& body) {
    return IntegerOf(body, "last") < IntegerOf(body, "first")
               ? TStatus::Error(TStatusKind::Invalid, "last: not below first")
               : TStatus();
  };
  k.ruleText = "last is not below first";
  k.build = [](const json& body) {
    // The range is one string with a semicolon: first 5 and last 9 give "5;9".
    return host::ReportXml(KOVRAT5_REPORT_BRIEF_BY_NUMBER, Number(IntegerOf(body, "first")) + ";" +
                                                               Number(IntegerOf(body, "last")));
  };
  return k;
}

TKind ZByDate() {
  TKind k = Report("dates", "Z reports by date", KOVRAT5_REPORT_BRIEF_BY_DATE);
  k.body = true;
  k.fields = {Titled(Date("from"), "From"), Titled(Date("to"), "To"),
              Titled(Boolean("detail", false), "In detail")};
  // Comparing the strings is enough: YYYY-MM-DD has a fixed width and the year first, so
  // "2026-09-30" sorts before "2026-10-01".
  k.rule = [](const json& body) {
    return TextOf(body, "to") < TextOf(body, "from")
               ? TStatus::Error(TStatusKind::Invalid, "to: not before from")
               : TStatus();
  };
  k.ruleText = "to is not before from";
  // The report type depends on the body here, so it is chosen at build time and not when the row
  // is made.
  k.build = [](const json& body) {
    return host::ReportXml(BooleanOf(body, "detail", false) ? KOVRAT5_REPORT_DETAIL_BY_DATE
                                                            : KOVRAT5_REPORT_BRIEF_BY_DATE,
                           TextOf(body, "from") + ";" + TextOf(body, "to"));
  };
  return k;
}

// The row comes without fields and build; the caller has to set them.
TKind Unfiscal(std::string name, std::string title, TDriverCall call) {
  TKind k = Kind(name, name, std::move(title), false, true, call);
  return k;
}

TKind TextKind() {
  TKind k = Unfiscal("text", "Text", TDriverCall::Unfiscal);
  TField lines =
      Array("lines", 1, kMaxTextLines, Text("", KOVRAT5_TEXT_LINE_MAX, false, false), true);
  // With drawer true, "lines": [] is accepted, so the drawer can be opened without printing text;
  // the field itself must still be sent.
  lines.emptyWhen = "drawer";
  k.fields = {Titled(lines, "Lines"), Titled(Boolean("cut", true), "Cut the paper"),
              Titled(Boolean("drawer", false), "Open the drawer")};
  k.build = [](const json& body) {
    return host::TextXml(Lines(body), BooleanOf(body, "cut", true),
                         BooleanOf(body, "drawer", false));
  };
  k.opensDrawer = [](const json& body) { return BooleanOf(body, "drawer", false); };
  k.warnings = [](const json& body) {
    std::vector<std::string> out;
    // An empty list opens no slip that could stay open, so it gives no warning.
    if (!BooleanOf(body, "cut", true) && !body["lines"].empty())
      out.push_back("cut: false: the slip stays open until the next document closes it");
    return out;
  };
  return k;
}

// The same `lines` field as the text document, with the display's own bounds on their count and
// length.
TKind DisplayKind() {
  TKind k = Unfiscal("display", "Customer display", TDriverCall::Display);
  k.fields = {Titled(Array("lines", 1, KOVRAT5_DISPLAY_LINES,
                           Text("", KOVRAT5_DISPLAY_LINE_MAX, false, false), true),
                     "Lines")};
  k.build = [](const json& body) { return host::DisplayXml(Lines(body)); };
  return k;
}

TKind CashKind() {
  TKind k = Kind("cash", "cash", "Cash in or out", true, true);
  k.fields = {
      Operator(),
      Titled(Array("amounts", 1, 100,
                   NonZero(Integer("", -KOVRAT5_CASH_MAX, KOVRAT5_CASH_MAX, kKopiykas)), true),
             "Amounts (in: above 0, out: below 0)")};
  k.build = CashXml;
  k.warnings = OperatorWarnings;
  return k;
}

}  // namespace

// maxItems reaches only the receipt and the return, the two kinds that have items.
std::vector<TKind> StandardKinds(int maxItems) {
  TKind drawer = Unfiscal("drawer", "Open the drawer", TDriverCall::Unfiscal);
  // Unfiscal makes a row that takes a body; opening the drawer needs none.
  drawer.body = false;
  drawer.build = [](const json&) { return host::DrawerXml(); };
  drawer.opensDrawer = [](const json&) { return true; };
  return {ReceiptKind("receipt", "Sale", "Receipt", {"Receipt"}, maxItems),
          ReceiptKind("return", "Return", "Return", {"Return", "Deletion"}, maxItems),
          CashKind(),
          Report("x", "X report", KOVRAT5_REPORT_X),
          Report("z", "Z report", KOVRAT5_REPORT_Z),
          Report("articles", "Report by articles", KOVRAT5_REPORT_ARTICLES),
          ZByNumber(),
          ZByDate(),
          TextKind(),
          DisplayKind(),
          drawer};
}

// Built at the first call and shared from then on, with the default of kPrinterItems; a different
// item limit needs a table of its own.
const TKinds& TKinds::Standard() {
  static const TKinds kinds(StandardKinds());
  return kinds;
}

TBodyFields ControlFields() {
  TField f = Text("line", 200, true, true);
  f.what = "a control line of the virtual printer";
  return {f};
}

// Stops at the first failure, so `line` is changed only when the body has passed both checks.
TStatus ReadControlLine(const std::string& contentType, const std::string& body,
                        std::string& line) {
  nlohmann::json j;
  if (TStatus s = ParseJsonBody(contentType, body, j); !s.ok()) return s;
  if (TStatus s = CheckBody(j, ControlFields()); !s.ok()) return s;
  line = TextOf(j, "line");
  return {};
}

}  // namespace kovrad
