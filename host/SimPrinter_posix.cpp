/*
 * Runs the virtual printer as a child process by handing each call to one vp::TVPrinterProcess,
 * with a mutex around the calls that start, stop, probe or talk to it. Start records the program,
 * its arguments and the files asked for, and Restart launches again from that record. A control
 * line therefore waits while a restart is swapping the process, and the reverse.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "host/SimPrinter.h"
#include "vprinter/core/TFault.h"
#include "vprinter/launch/TVPrinterProcess.h"

namespace host {

struct TSimPrinter::TImpl {
  mutable std::mutex lock;  // a restart against the control socket's users
  vp::TVPrinterProcess process;
  std::string program;
  std::vector<std::string> args;
  vp::TLaunchFiles launch;
};

TSimPrinter::TSimPrinter() : impl_(std::make_unique<TImpl>()) {}

TSimPrinter::~TSimPrinter() {
  Stop();
}

bool TSimPrinter::Supported() {
  return true;
}

bool TSimPrinter::CheckFault(const std::string& text, std::string& error) {
  // The parsed fault itself is dropped; only whether the parse gave one counts, and the parser
  // writes the reason.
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
  // Held through the whole launch, so Control, Alive and Stop wait until the start has succeeded
  // or failed.
  std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->program = program;
  impl_->args = args;
  impl_->launch.folder = files.folder;
  impl_->launch.state = files.state;
  impl_->launch.events = files.events;
  return impl_->process.Start(program, args, impl_->launch, error);
}

void TSimPrinter::Stop() {
  std::lock_guard<std::mutex> hold(impl_->lock);
  impl_->process.Stop();
}

bool TSimPrinter::Alive() const {
  std::lock_guard<std::mutex> hold(impl_->lock);
  const pid_t pid = impl_->process.Pid();
  if (pid <= 0) return false;
  // Looked at without reaping it: Stop reaps it.
  siginfo_t info{};
  // WNOHANG returns at once, and WNOWAIT leaves an ended child waitable, so its pid stays taken
  // until Stop collects it. While the child runs, the call succeeds and si_pid keeps its 0; once
  // it has ended, si_pid is its pid. A failed call counts as not alive.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

bool TSimPrinter::Restart(std::string& error) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  // Clears away the ended process before the next launch. It calls the process directly, because
  // TSimPrinter::Stop would lock the same non-recursive mutex again.
  impl_->process.Stop();
  return impl_->process.Start(impl_->program, impl_->args, impl_->launch, error);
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
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (impl_->process.Control(line, reply)) return true;
  // A refusal keeps the printer's own words; this text fills in only when nothing came back.
  if (reply.empty()) reply = "the virtual printer does not answer";
  return false;
}

}  // namespace host
