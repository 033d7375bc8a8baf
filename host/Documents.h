// The XML documents the hosts send (parameters, cash, reports, text, the display), and what a
// document given whole turns out to be. Documents are built element by element, never by
// pasting user text into markup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {

class TElement {
 public:
  explicit TElement(std::string name) : name_(std::move(name)) {}
  TElement& Attr(std::string name, std::string value);
  TElement& Child(TElement child);
  std::string Render() const;  // with the XML declaration

 private:
  void RenderTo(std::string& out) const;
  std::string name_;
  std::vector<std::pair<std::string, std::string>> attrs_;
  std::vector<TElement> children_;
};

// & < > " and ' as entity references. The callers keep control characters out: XML cannot
// carry them in any form.
std::string EscapeXml(const std::string& text);

struct TPrinterPasswords {
  std::optional<int32_t> report;
  std::optional<int32_t> cashier;
};

std::string ParametersXml(const std::string& port, int logLevel,
                          const TPrinterPasswords& passwords);
std::string CashXml(const std::vector<int64_t>& amounts);
std::string ReportXml(const std::string& reportType, const std::string& parameters);
std::string TextXml(const std::vector<std::string>& lines, bool cut, bool drawer);
std::string DisplayXml(const std::vector<std::string>& lines);
std::string DrawerXml();

// An item line's amount in hundredths as the printer rounds it: price (hundredths) times
// quantity (thousandths), half away from zero.
int64_t ItemAmount(int64_t price, int64_t quantity);

// A receipt's sums as the printer adds them up, in hundredths.
struct TReceiptSums {
  int64_t total = 0;  // the items' amounts (rounded as the printer does) and the discounts
  int64_t paid = 0;   // the payments the driver sends (those above 0)
};

// What a document file turned out to be.
struct TDocumentKind {
  std::string root;                     // the root element's name
  std::string docType;                  // its DocType attribute, empty when absent
  std::string reportType;               // Report's ReportType, for DocType "Report"
  bool cutAfter = false;                // an Unfiscal document's CutAfter="1": the slip is closed
  std::optional<TReceiptSums> receipt;  // for a document with Receipt and Items
};

// Null with the reason when the text is not well-formed XML or has no root element.
std::optional<TDocumentKind> ReadDocumentKind(const std::string& text, std::string& error);

}  // namespace host
