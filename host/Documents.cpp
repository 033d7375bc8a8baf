/*
 * Builds the XML texts a host sends and reads a given text back into a TDocumentKind. The builders
 * assemble a TElement tree and render it in one pass, so escaping happens in one place, as an
 * attribute value is written. Reading goes through pugixml: ReadDocumentKind parses the text, and
 * ReceiptSumsOf then adds up a receipt with the help of ItemAmount and DiscountsOf, in integers
 * throughout. No state outlives a call.
 */
#include "host/Documents.h"

#include <pugixml.hpp>

namespace host {

std::string EscapeXml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Attributes are rendered in the order they were added. A repeated name is not caught, so callers
// add each name once to keep the result well-formed.
TElement& TElement::Attr(std::string name, std::string value) {
  attrs_.emplace_back(std::move(name), std::move(value));
  return *this;
}

// The child is taken by value and moved in, so the tree owns it and later changes to the caller's
// element do not show here.
TElement& TElement::Child(TElement child) {
  children_.push_back(std::move(child));
  return *this;
}

std::string TElement::Render() const {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  RenderTo(out);
  out += "\n";
  return out;
}

// Appends to one string while recursing depth first. Element and attribute names go out as they
// are, so they must already be valid XML names; values may hold markup characters.
void TElement::RenderTo(std::string& out) const {
  out += "<" + name_;
  for (const auto& [name, value] : attrs_) out += " " + name + "=\"" + EscapeXml(value) + "\"";
  if (children_.empty()) {
    out += "/>";
    return;
  }
  out += ">";
  for (const TElement& child : children_) child.RenderTo(out);
  out += "</" + name_ + ">";
}

namespace {

TElement Parameter(const std::string& name, const char* kind, const std::string& value) {
  return TElement("Parameter").Attr("Name", name).Attr(kind, value);
}

TElement Unfiscal(const std::vector<std::string>& lines) {
  TElement root("Unfiscal");
  for (const std::string& line : lines) root.Child(TElement("TextLine").Attr("Text", line));
  return root;
}

}  // namespace

std::string ParametersXml(const std::string& port, int logLevel,
                          const TPrinterPasswords& passwords) {
  TElement root("Parameters");
  root.Child(Parameter("LogLevel", "IntegerValue", std::to_string(logLevel)));
  root.Child(Parameter("Port", "StringValue", port));
  // An unset password leaves its parameter out altogether, which differs from a password of 0,
  // sent as "0".
  if (passwords.report)
    root.Child(Parameter("PswReport", "IntegerValue", std::to_string(*passwords.report)));
  if (passwords.cashier) {
    root.Child(Parameter("PswCashier0", "IntegerValue", std::to_string(*passwords.cashier)));
  }
  return root.Render();
}

std::string CashXml(const std::vector<int64_t>& amounts) {
  TElement root("FiscalDocument");
  root.Attr("DocType", "CashInOut");
  for (int64_t a : amounts) root.Child(TElement("Payment").Attr("Value", std::to_string(a)));
  return root.Render();
}

std::string ReportXml(const std::string& reportType, const std::string& parameters) {
  TElement report("Report");
  report.Attr("ReportType", reportType);
  if (!parameters.empty()) report.Attr("Parameters", parameters);
  TElement root("FiscalDocument");
  root.Attr("DocType", "Report").Child(std::move(report));
  return root.Render();
}

std::string TextXml(const std::vector<std::string>& lines, bool cut, bool drawer) {
  TElement root = Unfiscal(lines);
  // Attributes and children are held apart until rendering, so CutAfter still lands in the start
  // tag although the lines were added before it.
  if (cut) root.Attr("CutAfter", "1");
  if (drawer) root.Child(TElement("Drawer"));
  return root.Render();
}

std::string DisplayXml(const std::vector<std::string>& lines) {
  return Unfiscal(lines).Render();
}

std::string DrawerXml() {
  return TElement("Unfiscal").Child(TElement("Drawer")).Render();
}

namespace {

// Discounts are signed amounts: negative ones lower the total, positive ones raise it.
int64_t DiscountsOf(const pugi::xml_node& owner) {
  int64_t sum = 0;
  // Without a Discounts element pugixml gives a null node with no children, so the sum stays 0 and
  // no check is needed.
  for (const pugi::xml_node d : owner.child("Discounts").children("Discount"))
    sum += d.attribute("Value").as_int();
  return sum;
}

std::optional<TReceiptSums> ReceiptSumsOf(const pugi::xml_node& root) {
  const pugi::xml_node receipt = root.child("Receipt");
  const pugi::xml_node items = receipt.child("Items");
  // No Items means there are no sums to report, while an empty Items element still gives sums,
  // with an item total of 0.
  if (!items) return std::nullopt;
  TReceiptSums sums;
  for (const pugi::xml_node item : items.children("Item")) {
    // Each line is rounded before it is added. Two lines of price 333 and quantity 500 give 167
    // each, 334 together; rounding their joint sum would give 333.
    sums.total +=
        ItemAmount(item.attribute("PricePerOne").as_int(), item.attribute("Quantity").as_int());
    sums.total += DiscountsOf(item);
  }
  sums.total += DiscountsOf(receipt);
  for (const pugi::xml_node p : receipt.child("Payments").children("Payment")) {
    const int64_t value = p.attribute("Value").as_int();
    if (value > 0) sums.paid += value;
  }
  return sums;
}

}  // namespace

int64_t ItemAmount(int64_t price, int64_t quantity) {
  // Quantity in thousandths: the printer rounds each line's amount half up.
  const int64_t product = price * quantity;
  // Integer division drops the fraction towards zero, so a negative product is negated, rounded
  // and negated back: 1500 gives 2 and -1500 gives -2. Adding 500 straight to -1500 would give -1.
  return product >= 0 ? (product + 500) / 1000 : -((-product + 500) / 1000);
}

std::optional<TDocumentKind> ReadDocumentKind(const std::string& text, std::string& error) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
  if (!parsed) {
    error = std::string("not well-formed XML: ") + parsed.description() + " at byte " +
            std::to_string(parsed.offset);
    return std::nullopt;
  }
  const pugi::xml_node root = doc.document_element();
  if (!root) {
    error = "no root element";
    return std::nullopt;
  }
  // Absent attributes and a missing Report read as empty strings or 0 through pugixml's null
  // handles. The names are copied into the result's own strings, since doc and its memory go on
  // return.
  TDocumentKind kind{root.name(), root.attribute("DocType").value(),
                     root.child("Report").attribute("ReportType").value(),
                     root.attribute("CutAfter").as_int() == 1, ReceiptSumsOf(root)};
  return kind;
}

}  // namespace host
