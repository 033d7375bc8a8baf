// Small pieces the document operations share: loading a host document and checking its root,
// the boundary that turns any failure into result 303, and the number formats of the log.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "device/TDevice.h"
#include "xml/SimpleXml.h"

namespace kovra::doc {

// Loads the host's text and returns its root element, which must carry `rootName`.
inline TXmlNode LoadRoot(TXmlDocument& document, const char* text, std::string_view rootName) {
  document.Load(text);
  TXmlNode root = document.NeedRoot();
  if (root.Name() != rootName) throw TXmlError("Tag is not <" + std::string(rootName) + ">");
  return root;
}

inline int32_t FailSafely(TDevice& device, const char* message) noexcept {
  try {
    return device.Fail(Res::kBadDocument, message);
  } catch (...) {
    // Even logging failed (out of memory): keep at least the result for the host.
    device.LastErrorCode = Res::kBadDocument;
    return Res::kBadDocument;
  }
}

// Runs one operation and flushes the log after it; whatever it throws becomes result 303
// with the failure's message in the last error and a stamped level-0 line, so that nothing
// leaves the export.
template <class Body>
int32_t Guarded(TDevice& device, Body&& body) noexcept {
  int32_t result = Res::kBadDocument;
  try {
    result = body();
  } catch (const std::exception& e) {
    result = FailSafely(device, e.what());
  } catch (...) {
    result = FailSafely(device, "Unexpected failure in the driver");
  }
  try {
    device.FlushLog();
  } catch (...) {
  }
  return result;
}

// An integer of hundredths or thousandths as the log shows it: "12.50", "-1.50", "1.500".
inline std::string FormatUnits(int64_t value, int decimals) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::string fraction = std::to_string(magnitude % scale);
  fraction.insert(0, static_cast<size_t>(decimals) - fraction.size(), '0');
  return (value < 0 ? "-" : "") + std::to_string(magnitude / scale) + "." + fraction;
}

inline std::string Cut(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

}  // namespace kovra::doc
