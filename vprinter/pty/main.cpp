// vprinter: the virtual KOVRA-T5 on a pseudo-terminal. Prints the slave's path as its first
// line on stdout once it is ready (the link and the control socket exist by then), then
// answers whoever opens that path until SIGTERM/SIGINT. With --detach it goes to the
// background at that moment, so that a shell's next command finds the printer there.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "EventLog.h"
#include "Options.h"
#include "Posix.h"
#include "Server.h"
#include "StateStore.h"
#include "vprinter/core/PrinterText.h"
#include "vprinter/core/TVirtualPrinter.h"

namespace {

using vp::TVPrinterOptions;

volatile sig_atomic_t gStop = 0;
// Written by a stop signal, so that the server's wait, which has no time-out while nothing is
// due, ends at once.
int gWake[2] = {-1, -1};

void OnSignal(int) {
  gStop = 1;
  if (gWake[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gWake[1], &byte, 1);
  }
}

void HandleSignals() {
  if (pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) gWake[0] = gWake[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// The tape's file (or stdout), or null when none was asked for; false when it cannot be opened.
bool OpenTape(const TVPrinterOptions& o, vp::TVirtualPrinter& printer, FILE*& tape) {
  tape = nullptr;
  if (o.tape.empty()) return true;
  tape = o.tape == "-" ? stdout : std::fopen(o.tape.c_str(), "a");
  if (!tape) {
    std::fprintf(stderr, "vprinter: --tape: %s: %s\n", o.tape.c_str(), std::strerror(errno));
    return false;
  }
  printer.Fiscal().Tape().SetSink([tape](const std::string& line) {
    std::fputs(line.c_str(), tape);
    std::fputc('\n', tape);
    std::fflush(tape);
  });
  return true;
}

// What is made on the way up and undone on the way out.
struct TResources {
  const TVPrinterOptions& o;
  vp::TPtyLine line = {};
  int listener = -1;
  bool pidWritten = false;
  FILE* tape = nullptr;

  ~TResources() {
    if (listener >= 0) {
      close(listener);
      unlink(o.control.c_str());
    }
    if (line.linked && vp::StillOurs(line.link, line.slave)) unlink(line.link.c_str());
    if (pidWritten && vp::StillOurs(o.pidFile, std::to_string(getpid()))) unlink(o.pidFile.c_str());
    if (tape && tape != stdout) std::fclose(tape);
    if (line.master >= 0) close(line.master);
  }
};

// The pty, the link, the socket and the pid file; false when one cannot be made.
bool SetUp(const TVPrinterOptions& o, TResources& r) {
  r.line.link = o.link;
  if ((r.line.master = vp::OpenPty(r.line.slave)) < 0) return false;
  if (!o.link.empty() && !(r.line.linked = vp::MakeLink(o.link, r.line.slave))) return false;
  if (!o.control.empty() && (r.listener = vp::OpenControlSocket(o.control)) < 0) return false;
  if (!o.pidFile.empty() && !(r.pidWritten = vp::WritePidFile(o.pidFile))) return false;
  return true;
}

// Sets up the printer, its files and the pty, then serves; the exit status.
int Serve(const TVPrinterOptions& o) {
  vp::TVirtualPrinter printer(vp::PrinterConfig(o));
  if (o.serialGiven) printer.Fiscal().SetSerialNumber(vp::Utf8ToPrinterText(o.serial));
  const int64_t startUs = vp::NowUs();
  printer.Fiscal().Clock().SetSource(
      [startUs] { return static_cast<uint64_t>((vp::NowUs() - startUs) / 1000); });
  std::unique_ptr<vp::TStateStore> store;
  bool restored = false;
  if (!o.state.empty()) {
    store = std::make_unique<vp::TStateStore>(o.state);
    if (!store->Restore(printer, o, restored)) return 1;
  }

  TResources r{o};
  if (!OpenTape(o, printer, r.tape)) return 1;
  if (!o.events.empty() && !vp::AttachEventLog(printer, o.events, r.tape)) return 1;
  if (!SetUp(o, r)) return 1;
  HandleSignals();

  vp::AnnounceReady(r.line.slave);
  // Only now: a document left open prints on the tape, and with --tape - the path must be the
  // first line. Nothing is read from the pty before the loop, so no host can come in between.
  // A printer read back from its state file has its own state already.
  if (o.shiftOpen && !restored) printer.Fiscal().OpenShift();
  if (o.receiptOpen && !restored) printer.Fiscal().OpenReceipt(vp::TReceiptKind::Sale);
  if (o.nonFiscalOpen && !restored) printer.Fiscal().OpenNonFiscal();
  for (const std::string& f : o.faults) printer.AddFault(f);
  if (store) store->Save(printer);

  // Timers fire when asked, not up to 50 us later: the pacing depends on it.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  vp::TServer(o, printer, r.line, r.listener, store.get()).Run(gStop, gWake[0]);
  if (store) store->Save(printer);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TVPrinterOptions o;
  if (!vp::ParseOptions(argc, argv, o)) {
    vp::Usage(stderr);
    return 2;
  }
  if (o.help) {
    vp::Usage(stdout);
    return 0;
  }
  if (o.detach) vp::Detach();
  return Serve(o);
}
