// A fiscal document from the host: check it, clear what the printer has left open, send the
// cashier's name and hand the document to the operation for its type.
#include <string>

#include "device/DocumentSupport.h"
#include "device/TDevice.h"
#include "text/Common.h"
#include "xml/SimpleXml.h"

namespace kovra {

namespace {

// Types and kinds are compared on their first 39 bytes only, exactly, case included.
constexpr size_t kTypeLength = 39;

std::string TypeText(const TXmlNode& node, std::string_view name) {
  return doc::Cut(doc::Cut(node.AttrText(name), ShortString::kMax), kTypeLength);
}

}  // namespace

int32_t TDevice::PrintFiscalDocument(const char* text, int32_t /*unused*/, int32_t* result) {
  // The host always reads 0 here, whatever happens below.
  if (result != nullptr) *result = 0;
  const char* xml = text != nullptr ? text : "";
  return doc::Guarded(*this, [&]() -> int32_t {
    LogXml(xml);
    LogLine(1, "");
    LogStamped(1, "UFRFiscalDocument()");

    TXmlDocument document;
    const TXmlNode root = doc::LoadRoot(document, xml, "FiscalDocument");
    const std::string docType = TypeText(root, "DocType");
    LogLine(1, "DocType = \"" + docType + "\"");

    int32_t res = ClosePendingDocuments();
    const bool sale = docType == "Receipt";
    const bool isReturn = docType == "Return" || docType == "Deletion";
    const bool cash = docType == "CashInOut";
    if (res == Res::kOk && (sale || isReturn || cash)) res = PrintOperator(root);
    if (res != Res::kOk) return res;

    if (sale || isReturn) return MakeCheck(root, isReturn);
    if (cash) return CashInOut(root);
    if (docType != "Report") return res;

    const TXmlNode report = root.FindChild("Report");
    if (!report) return Fail(Res::kBadDocument, "Tag is not <Report>");
    const std::string reportType = TypeText(report, "ReportType");
    const std::string parameters = report.AttrText("Parameters");
    LogLine(1, "Report \"" + reportType + "\"  Parameters \"" + parameters + "\"");
    if (reportType == "X") return XReport();
    if (reportType == "Z") return ZReport();
    if (reportType == "BriefByNumber") return ReportByNumbers(parameters);
    if (reportType == "BriefByDate") return ReportByDates(false, parameters);
    if (reportType == "DetailByDate") return ReportByDates(true, parameters);
    if (reportType == "ByArticul") return ReportByArticles();
    return res;
  });
}

int32_t TDevice::PrintOperator(const TXmlNode& root) {
  const TXmlNode header = root.FindChild("Header");
  if (!header) return Res::kOk;
  const TXmlNode op = header.FindChild("Operator");
  if (!op) return Res::kOk;
  const std::string name = doc::Cut(op.AttrText("Name"), ShortString::kMax);
  if (name.empty()) return Res::kOk;

  BeginCommand(Cmd::kOperator);
  PutByte(0);
  BeginSecret();
  PutInt16(static_cast<uint16_t>(PswCashier0));
  EndSecret();
  PutText(EncodeText(name), 15);
  EndCommand();
  return Execute();
}

}  // namespace kovra
