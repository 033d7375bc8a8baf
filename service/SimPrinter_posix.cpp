/*
 * Runs the virtual printer as a child process. Start stores the program, arguments and files in
 * TImpl so that Restart can launch the same printer again, and the destructor ends the process
 * through Stop. Start, Alive, Restart, Control and Stop hold the lock while they use the process;
 * the three path getters return references without it.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "SimPrinter.h"
#include "vprinter/launch/TVPrinterProcess.h"

namespace kovrad {

struct TSimPrinter::TImpl {
  mutable std::mutex lock;  // a restart against the control socket's users
  vp::TVPrinterProcess process;
  std::string program, link;
  std::vector<std::string> args;
  vp::TLaunchFiles files;
};

TSimPrinter::TSimPrinter() : impl_(std::make_unique<TImpl>()) {}

TSimPrinter::~TSimPrinter() {
  Stop();
}

bool TSimPrinter::Start(const std::string& program, const std::string& folder,
                        const std::string& serial, const std::vector<std::string>& extraArgs,
                        std::string& error) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->files.state = false;
  impl_->files.events = true;
  impl_->files.folder = folder;
  // The port is a link of a fixed name: a printer started again links its new pty there.
  impl_->link = folder + "/tty";
  impl_->program = program;
  impl_->args = {"--serial", serial, "--link", impl_->link};
  impl_->args.insert(impl_->args.end(), extraArgs.begin(), extraArgs.end());
  // Everything Restart needs is stored by now, even if this start fails.
  if (!impl_->process.Start(program, impl_->args, impl_->files, error)) {
    if (access(program.c_str(), X_OK) != 0) error += " (build vprinter, or give --vprinter PATH)";
    return false;
  }
  return true;
}

bool TSimPrinter::Alive() const {
  std::lock_guard<std::mutex> hold(impl_->lock);
  const pid_t pid = impl_->process.Pid();
  if (pid <= 0) return false;
  // Looked at without reaping it: Stop reaps it.
  siginfo_t info{};
  // With WNOHANG a running child leaves si_pid at the 0 set above, while an exited one puts its
  // pid there. An error, such as no such child, counts as not alive.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

bool TSimPrinter::Restart(std::string& error) {
  // Held across both steps, so a Control call waits for the new process instead of meeting the
  // stopped one.
  std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->process.Stop();
  return impl_->process.Start(impl_->program, impl_->args, impl_->files, error);
}

const std::string& TSimPrinter::Device() const {
  return impl_->link;
}

const std::string& TSimPrinter::TapePath() const {
  return impl_->process.TapePath();
}

const std::string& TSimPrinter::EventsPath() const {
  return impl_->process.EventsPath();
}

bool TSimPrinter::Control(const std::string& line, std::string& reply) const {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (impl_->process.Control(line, reply)) return true;
  // On failure reply carries the reason, so it is not left empty.
  if (reply.empty()) reply = "the virtual printer does not answer";
  return false;
}

void TSimPrinter::Stop() {
  std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->process.Stop();
}

}  // namespace kovrad
