#include <unistd.h>

#include "SimPrinter.h"
#include "vprinter/launch/TVPrinterProcess.h"

namespace kovrad {

struct TSimPrinter::TImpl {
  vp::TVPrinterProcess process;
};

TSimPrinter::TSimPrinter() : impl_(std::make_unique<TImpl>()) {}

TSimPrinter::~TSimPrinter() {
  Stop();
}

bool TSimPrinter::Start(const std::string& program, const std::string& folder,
                        const std::string& serial, const std::vector<std::string>& extraArgs,
                        std::string& error) {
  vp::TLaunchFiles files;
  files.state = false;
  files.events = true;
  files.folder = folder;
  std::vector<std::string> args{"--serial", serial};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  if (!impl_->process.Start(program, args, files, error)) {
    if (access(program.c_str(), X_OK) != 0) error += " (build vprinter, or give --vprinter PATH)";
    return false;
  }
  return true;
}

const std::string& TSimPrinter::Device() const {
  return impl_->process.Device();
}

const std::string& TSimPrinter::TapePath() const {
  return impl_->process.TapePath();
}

const std::string& TSimPrinter::EventsPath() const {
  return impl_->process.EventsPath();
}

bool TSimPrinter::Control(const std::string& line, std::string& reply) const {
  if (impl_->process.Control(line, reply)) return true;
  if (reply.empty()) reply = "the virtual printer does not answer";
  return false;
}

void TSimPrinter::Stop() {
  impl_->process.Stop();
}

}  // namespace kovrad
