/*
 * Opens host documents and formats scaled integers for the log. OpenDocument hands the raw text to
 * the log before parsing it, so a document that then throws has already been passed on; a null
 * text counts as empty.
 */
#include "documents/DocumentSupport.h"

namespace kovra::doc {

namespace {
// Loads the host's text and returns its root element, which must carry `rootName`.
TXmlNode LoadRoot(TXmlDocument& document, const char* text, std::string_view rootName) {
  document.Load(text != nullptr ? text : "");
  TXmlNode root = document.NeedRoot();
  if (root.Name() != rootName) throw TXmlError("Tag is not <" + std::string(rootName) + ">");
  return root;
}
}  // namespace

TXmlNode OpenDocument(TLog& log, const char* call, TXmlDocument& document, const char* text,
                      std::string_view rootName) {
  log.LogXml(text != nullptr ? text : "");
  log.LogLine(1, "");
  log.LogStamped(1, call);
  return LoadRoot(document, text, rootName);
}

std::string FormatUnits(int64_t value, int decimals) {
  // Negating as unsigned also works for the smallest int64_t, whose magnitude int64_t cannot hold.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::string fraction = std::to_string(magnitude % scale);
  // Pads with leading zeros: 5 with 2 decimals gives "05", so "0.05". Needs decimals of at least
  // 1.
  fraction.insert(0, static_cast<size_t>(decimals) - fraction.size(), '0');
  return (value < 0 ? "-" : "") + std::to_string(magnitude / scale) + "." + fraction;
}

}  // namespace kovra::doc
