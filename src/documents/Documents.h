// The host's documents, each an operation over a session: fiscal documents (receipts, cash,
// reports), non-fiscal text with the drawer, and the customer display. A document the driver
// cannot read throws TXmlError (or std::length_error); the export makes that result 303.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Result.h"
#include "device/TSession.h"
#include "xml/SimpleXml.h"

namespace kovra {

// Non-fiscal documents and the display never collect more lines than this.
constexpr size_t kMaxTextLines = 10000;

// UFRFiscalDocument: the host's result integer reads 0 whatever happens.
TResult PrintFiscalDocument(TSession& session, const char* text, int32_t* result);
TResult PrintOperator(TSession& session, const TXmlNode& root);
TResult MakeCheck(TSession& session, const TXmlNode& root, bool isReturn);
TResult CashInOut(TSession& session, const TXmlNode& root);
// A report by its ReportType; a type outside the table sends nothing and gives 0.
TResult PrintReport(TSession& session, std::string_view reportType, std::string_view parameters);

// Status request, then the annulment of an open receipt or the closing of an open non-fiscal
// document.
TResult ClosePendingDocuments(TSession& session);
// Annuls the receipt that the last reply reports open.
TResult AnnulReceipt(TSession& session);

TResult UnfiscalPrint(TSession& session, const char* text);
TResult CustomerDisplay(TSession& session, const char* text);
// The text lines of an "Unfiscal" document.
std::vector<std::string> CollectTextLines(const TXmlNode& root);

}  // namespace kovra
