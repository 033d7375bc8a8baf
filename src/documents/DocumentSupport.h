// Small pieces the documents share: loading a host document and checking its root, and the
// number formats of the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xml/SimpleXml.h"

namespace kovra::doc {

// Loads the host's text and returns its root element, which must carry `rootName`.
TXmlNode LoadRoot(TXmlDocument& document, const char* text, std::string_view rootName);

// An integer of hundredths or thousandths as the log shows it: "12.50", "-1.50", "1.500".
std::string FormatUnits(int64_t value, int decimals);

inline std::string Cut(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

}  // namespace kovra::doc
