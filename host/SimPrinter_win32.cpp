// The virtual printer lives on a Linux pty; on Windows the hosts talk to real ports only.
#include "host/SimPrinter.h"

namespace host {

// Nothing runs here, but the path getters return references, so they need a string that lives as
// long as the object. It is never written and stays empty.
struct TSimPrinter::TImpl {
  std::string none;
};

TSimPrinter::TSimPrinter() : impl_(std::make_unique<TImpl>()) {}

// Defined here rather than in the header because unique_ptr needs the complete TImpl to delete it.
TSimPrinter::~TSimPrinter() = default;

bool TSimPrinter::Supported() {
  return false;
}

// The text is not looked at: each fault is refused, with a reason the caller can show.
bool TSimPrinter::CheckFault(const std::string&, std::string& error) {
  error = "no virtual printer here";
  return false;
}

std::string TSimPrinter::FaultHelp() {
  return {};
}

bool TSimPrinter::Runnable(const std::string&) {
  return false;
}

bool TSimPrinter::Start(const std::string&, const std::vector<std::string>&, const TSimFiles&,
                        std::string& error) {
  error = "virtual printers run on Linux only";
  return false;
}

// Nothing can have been started, so stopping is a no-op and may be repeated.
void TSimPrinter::Stop() {}

bool TSimPrinter::Alive() const {
  return false;
}

// Fails just as Start does, since no earlier launch can exist to repeat.
bool TSimPrinter::Restart(std::string& error) {
  error = "virtual printers run on Linux only";
  return false;
}

int TSimPrinter::Pid() const {
  return -1;
}

const std::string& TSimPrinter::Device() const {
  return impl_->none;
}

const std::string& TSimPrinter::Dir() const {
  return impl_->none;
}

const std::string& TSimPrinter::TapePath() const {
  return impl_->none;
}

const std::string& TSimPrinter::StatePath() const {
  return impl_->none;
}

const std::string& TSimPrinter::EventsPath() const {
  return impl_->none;
}

std::string TSimPrinter::Tape() const {
  return {};
}

std::string TSimPrinter::State() const {
  return {};
}

bool TSimPrinter::Control(const std::string&, std::string& reply) const {
  reply = "no virtual printer here";
  return false;
}

}  // namespace host
