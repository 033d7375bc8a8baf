/*
 * Stands in for the virtual printer where none can run: starting, restarting and control fail with
 * a message, Alive is false and the paths are empty, so callers need no platform checks of their
 * own.
 */
#include "SimPrinter.h"

namespace kovrad {

struct TSimPrinter::TImpl {
  // The path getters return references, which need a string that lives as long as the object.
  std::string none;
};

TSimPrinter::TSimPrinter() : impl_(std::make_unique<TImpl>()) {}

TSimPrinter::~TSimPrinter() = default;

bool TSimPrinter::Start(const std::string&, const std::string&, const std::string&,
                        const std::vector<std::string>&, std::string& error) {
  error = "virtual printers run on Linux only; give a real printer with --printer ID=COMn";
  return false;
}

void TSimPrinter::Stop() {}

bool TSimPrinter::Alive() const {
  return false;
}

bool TSimPrinter::Restart(std::string& error) {
  error = "virtual printers run on Linux only";
  return false;
}

const std::string& TSimPrinter::Device() const {
  return impl_->none;
}

const std::string& TSimPrinter::TapePath() const {
  return impl_->none;
}

const std::string& TSimPrinter::EventsPath() const {
  return impl_->none;
}

bool TSimPrinter::Control(const std::string&, std::string& reply) const {
  reply = "no virtual printer here";
  return false;
}

}  // namespace kovrad
