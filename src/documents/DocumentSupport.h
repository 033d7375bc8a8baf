// Small pieces the documents share: opening a host document, and the number formats of the
// log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "log/TLog.h"
#include "xml/SimpleXml.h"

namespace kovra::doc {

// The start of every host document: the text to the XML log, the call's stamped line, then
// the text loaded with its root checked.
TXmlNode OpenDocument(TLog& log, const char* call, TXmlDocument& document, const char* text,
                      std::string_view rootName);

// An integer of hundredths or thousandths as the log shows it: "12.50", "-1.50", "1.500".
std::string FormatUnits(int64_t value, int decimals);

inline std::string Cut(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

}  // namespace kovra::doc
