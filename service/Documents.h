// The requests that print, read and checked in full before anything reaches the printer, and
// turned into the driver's XML. JSON bodies are strict: unknown fields, wrong types,
// fractions and values out of range are refused with the field named.
#pragma once

#include <string>

namespace kovrad {

enum class TDriverCall { Fiscal, Unfiscal, Display };

struct TDocument {
  std::string kind;     // receipt, return, cash, report-x, ..., text, display, drawer
  bool fiscal = false;  // needs an Idempotency-Key
  TDriverCall call = TDriverCall::Fiscal;
  std::string xml;        // for the driver, UTF-8
  std::string canonical;  // the request in a form that is equal for equal requests
};

struct TBodyError {
  int status = 0;  // 400, 415 or 422
  std::string message;
};

// The document kind behind a request path's tail ("receipt", "reports/x"...), or empty.
std::string DocumentKindOf(const std::string& pathTail);

// Reads the body of a request of `kind`. False with the HTTP status and the reason.
bool ReadDocument(const std::string& kind, const std::string& contentType, const std::string& body,
                  TDocument& doc, TBodyError& error);

// The body of /sim/control: one control line of the virtual printer.
bool ReadControlLine(const std::string& contentType, const std::string& body, std::string& line,
                     TBodyError& error);

}  // namespace kovrad
