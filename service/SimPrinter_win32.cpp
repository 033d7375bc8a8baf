#include "SimPrinter.h"

namespace kovrad {

TSimPrinter::~TSimPrinter() = default;

bool TSimPrinter::Start(const std::string&, const std::string&, const std::string&,
                        const std::vector<std::string>&, std::string& error) {
  error = "virtual printers run on Linux only; give a real printer with --printer ID=COMn";
  return false;
}

void TSimPrinter::Stop() {}

bool TSimPrinter::Control(const std::string&, std::string& reply) const {
  reply = "no virtual printer here";
  return false;
}

}  // namespace kovrad
