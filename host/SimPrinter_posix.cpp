#include <unistd.h>

#include "host/SimPrinter.h"
#include "vprinter/core/TFault.h"
#include "vprinter/launch/TVPrinterProcess.h"

namespace host {

struct TSimPrinter::TImpl {
  vp::TVPrinterProcess process;
};

TSimPrinter::TSimPrinter() : impl_(std::make_unique<TImpl>()) {}

TSimPrinter::~TSimPrinter() {
  Stop();
}

bool TSimPrinter::Supported() {
  return true;
}

bool TSimPrinter::CheckFault(const std::string& text, std::string& error) {
  return vp::ParseFault(text, &error).has_value();
}

std::string TSimPrinter::FaultHelp() {
  return vp::FaultSyntaxHelp();
}

bool TSimPrinter::Runnable(const std::string& program) {
  return access(program.c_str(), X_OK) == 0;
}

bool TSimPrinter::Start(const std::string& program, const std::vector<std::string>& args,
                        const TSimFiles& files, std::string& error) {
  vp::TLaunchFiles launch;
  launch.folder = files.folder;
  launch.state = files.state;
  launch.events = files.events;
  return impl_->process.Start(program, args, launch, error);
}

void TSimPrinter::Stop() {
  impl_->process.Stop();
}

int TSimPrinter::Pid() const {
  return impl_->process.Pid();
}

const std::string& TSimPrinter::Device() const {
  return impl_->process.Device();
}

const std::string& TSimPrinter::Dir() const {
  return impl_->process.Dir();
}

const std::string& TSimPrinter::TapePath() const {
  return impl_->process.TapePath();
}

const std::string& TSimPrinter::StatePath() const {
  return impl_->process.StatePath();
}

const std::string& TSimPrinter::EventsPath() const {
  return impl_->process.EventsPath();
}

std::string TSimPrinter::Tape() const {
  return impl_->process.Tape();
}

std::string TSimPrinter::State() const {
  return impl_->process.State();
}

bool TSimPrinter::Control(const std::string& line, std::string& reply) const {
  if (impl_->process.Control(line, reply)) return true;
  if (reply.empty()) reply = "the virtual printer does not answer";
  return false;
}

}  // namespace host
