// A fiscal document from the host: check it, clear what the printer has left open, send the
// cashier's name and hand the document to the operation for its type.
#include <string>

#include "documents/DocumentSupport.h"
#include "documents/Documents.h"
#include "link/Protocol.h"
#include "text/Common.h"

namespace kovra {

namespace {

// Types and kinds are compared on their first 39 bytes only, exactly, case included.
constexpr size_t kTypeLength = 39;
constexpr uint8_t kOperatorNameLength = 15;

std::string TypeText(const TXmlNode& node, std::string_view name) {
  return doc::Cut(doc::Cut(node.AttrText(name), ShortString::kMax), kTypeLength);
}

TResult PrintReportOf(TSession& session, const TXmlNode& root) {
  const TXmlNode report = root.FindChild("Report");
  if (!report) return session.Fail(Res::kBadDocument, "Tag is not <Report>");
  const std::string reportType = TypeText(report, "ReportType");
  const std::string parameters = report.AttrText("Parameters");
  session.Log().LogLine(1, "Report \"" + reportType + "\"  Parameters \"" + parameters + "\"");
  return PrintReport(session, reportType, parameters);
}

}  // namespace

TResult PrintFiscalDocument(TSession& session, const char* text, int32_t* result) {
  // The host always reads 0 here, whatever happens below.
  if (result != nullptr) *result = 0;
  TXmlDocument document;
  const TXmlNode root =
      doc::OpenDocument(session.Log(), "UFRFiscalDocument()", document, text, "FiscalDocument");
  const std::string docType = TypeText(root, "DocType");
  session.Log().LogLine(1, "DocType = \"" + docType + "\"");

  TResult res = ClosePendingDocuments(session);
  const bool sale = docType == "Receipt";
  const bool isReturn = docType == "Return" || docType == "Deletion";
  const bool cash = docType == "CashInOut";
  if (res == Res::kOk && (sale || isReturn || cash)) res = PrintOperator(session, root);
  if (res != Res::kOk) return res;

  if (sale || isReturn) return MakeCheck(session, root, isReturn);
  if (cash) return CashInOut(session, root);
  if (docType == "Report") return PrintReportOf(session, root);
  return res;
}

TResult PrintOperator(TSession& session, const TXmlNode& root) {
  const TXmlNode header = root.FindChild("Header");
  if (!header) return Res::kOk;
  const TXmlNode op = header.FindChild("Operator");
  if (!op) return Res::kOk;
  const std::string name = doc::Cut(op.AttrText("Name"), ShortString::kMax);
  if (name.empty()) return Res::kOk;

  TCommand command = session.BeginCommand(Cmd::kOperator);
  command.PutByte(0)
      .PutPassword(session.Passwords().cashier0)
      .PutText(EncodeText(name), kOperatorNameLength);
  return session.Execute(command);
}

}  // namespace kovra
