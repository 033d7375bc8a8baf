// The documents kovrad prints: the rows of the standard kinds and their builders, which
// turn a checked JSON body into the driver's XML.
#pragma once

#include <string>
#include <vector>

#include "Kinds.h"

namespace kovrad {

// The item lines a receipt may have unless the settings say otherwise: what the virtual
// printer takes.
constexpr int kPrinterItems = 500;

// maxItems: the item lines the printer takes in one receipt.
std::vector<TKind> StandardKinds(int maxItems = kPrinterItems);

// The body of /sim/control: one control line of the virtual printer.
TBodyFields ControlFields();
TStatus ReadControlLine(const std::string& contentType, const std::string& body, std::string& line);

}  // namespace kovrad
