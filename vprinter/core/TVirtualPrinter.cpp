// The link emulator: frames in, control bytes and reply frames out, the faults on the way.
#include "TVirtualPrinter.h"

#include <algorithm>

namespace vp {

TVirtualPrinter::TVirtualPrinter(TPrinterConfig config)
    : ackDelayMs_(config.ackDelayMs),
      replyDelayMs_(config.replyDelayMs),
      synIntervalMs_(config.synIntervalMs),
      printMsPerLine_(config.printMsPerLine),
      machine_(config) {}

void TVirtualPrinter::Write(const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Checked per byte: a fault may switch the printer off in the middle of the input.
    if (!powered_) return;
    if (parser_.Feed(data[i])) {
      // Held in a variable of its own, because OnFrame may power the printer off and so reset
      // parser_ while the body is still in use.
      const TBytes body = parser_.Body();
      OnFrame(body);
    }
  }
}

bool TVirtualPrinter::NextOutput(TOutput& out) {
  if (output_.empty()) return false;
  out = output_.front();
  output_.pop_front();
  return true;
}

TBytes TVirtualPrinter::TakeOutput() {
  TBytes bytes;
  bytes.reserve(output_.size());
  for (const TOutput& o : output_) bytes.push_back(o.byte);
  output_.clear();
  return bytes;
}

// Once haveLast_ is false, a frame equal to the last one counts as new.
void TVirtualPrinter::Reset() {
  parser_.Reset();
  output_.clear();
  haveLast_ = false;
  lastBody_.clear();
  lastReply_.clear();
}

void TVirtualPrinter::EmitNoise(const TBytes& bytes) {
  if (!powered_) return;
  for (uint8_t b : bytes) Emit(b, 0);
}

void TVirtualPrinter::SetTiming(uint32_t ackDelayMs, uint32_t replyDelayMs, uint32_t synIntervalMs,
                                uint32_t printMsPerLine) {
  ackDelayMs_ = ackDelayMs;
  replyDelayMs_ = replyDelayMs;
  synIntervalMs_ = synIntervalMs;
  printMsPerLine_ = printMsPerLine;
}

// Every complete frame is counted, a damaged one too. State changes come first, so a power-off due
// on this frame leaves it unanswered. Silence, NAK and the foreign byte exclude one another and
// bypass Reply, so nothing is executed or remembered for such a frame.
void TVirtualPrinter::OnFrame(const TBytes& body) {
  ++frames_;
  const bool good = body.size() >= 3 && ChecksumOk(body);
  const int code = good ? body[1] : -1;
  if (!faults_.Empty())
    for (TFaultKind kind : faults_.TakeStateChanges(code, frames_)) ApplyStateFault(kind);
  if (!powered_) return;

  TFault f;
  if (Take(TFaultKind::Silence, code, f)) return;  // lost on the way: no answer at all
  if (Take(TFaultKind::Nak, code, f)) {
    Emit(ctl::NAK, ackDelayMs_);
  } else if (Take(TFaultKind::Foreign, code, f)) {
    Emit(TFault::kForeignByte, ackDelayMs_);
  } else if (!good) {
    Emit(ctl::NAK, ackDelayMs_);
  } else {
    Emit(ctl::ACK, ackDelayMs_);
    uint32_t printed = 0;
    const TBytes reply = Reply(body, code, printed);
    // Reply has already run, so after a noreply fault the retransmitted frame gets the remembered
    // reply instead of a second execution. The faults that SendReply would take are not used up
    // here.
    if (!Take(TFaultKind::NoReply, code, f)) SendReply(reply, code, printed);
  }
  AfterAnswer();
}

// A repeat returns before any status or error fault is taken and leaves printedLines at the
// caller's 0, so it costs no printing time and saves those faults for a new command.
TBytes TVirtualPrinter::Reply(const TBytes& body, int code, uint32_t& printedLines) {
  // The same frame again means our reply was lost or garbled: send it again, do not act twice.
  if (haveLast_ && body == lastBody_) return lastReply_;
  TFault st, er;
  TForcedAnswer forced;
  const bool hasStatus = Take(TFaultKind::Status, code, st);
  const bool hasError = Take(TFaultKind::Error, code, er);
  forced.forced = hasStatus || hasError;
  forced.status = hasStatus ? static_cast<uint8_t>(st.value) : 0;
  forced.error = hasError ? static_cast<uint8_t>(er.value) : 0;
  lastReply_ = machine_.Execute(body, forced, printedLines);
  lastBody_ = body;
  haveLast_ = true;
  return lastReply_;
}

void TVirtualPrinter::SendReply(const TBytes& reply, int code, uint32_t printedLines) {
  TFault f;
  uint32_t workMs = printedLines * printMsPerLine_;
  if (Take(TFaultKind::Syn, code, f)) workMs += f.value;
  if (workMs > 0) {
    // The work time is rounded up to whole intervals: 1200 ms at an interval of 500 gives 3 SYNs,
    // 1500 ms in all. An interval of 0 counts as 1, which keeps the division defined.
    const uint32_t interval = std::max<uint32_t>(synIntervalMs_, 1);
    const uint32_t syns = std::max<uint32_t>(1, (workMs + interval - 1) / interval);
    for (uint32_t i = 0; i < syns; ++i) Emit(ctl::SYN, interval);
  }
  uint32_t firstDelay = replyDelayMs_;
  if (Take(TFaultKind::Delay, code, f)) firstDelay += f.value;

  if (Take(TFaultKind::TooLong, code, f)) {
    // DLE STX and 255 more bytes: the host's 256-byte record overflows on the last one and
    // nothing is left over to confuse its next exchange.
    Emit(ctl::DLE, firstDelay);
    Emit(ctl::STX, 0);
    for (int i = 0; i < 255; ++i) Emit(0x20, 0);
  } else {
    EmitFrame(reply, firstDelay, Take(TFaultKind::BadChecksum, code, f));
  }
}

// Runs after a NAK or foreign byte as well as after a reply, but not after a silenced frame. It
// does not call PowerOff, because that would clear the queued answer too.
void TVirtualPrinter::AfterAnswer() {
  if (faults_.Empty() || !faults_.CountAnswer()) return;
  // The answer just queued still goes out: the power fails after it.
  powered_ = false;
  parser_.Reset();
  haveLast_ = false;
}

void TVirtualPrinter::EmitFrame(const TBytes& body, uint32_t firstDelayMs, bool corruptChecksum) {
  Emit(ctl::DLE, firstDelayMs);
  Emit(ctl::STX, 0);
  for (size_t i = 0; i < body.size(); ++i) {
    uint8_t b = body[i];
    // Adding 1 to the last byte always makes the checksum differ. This comes before the DLE test,
    // so 0F hex turned into 10 hex is still doubled and the end of the frame stays recognisable.
    if (corruptChecksum && i + 1 == body.size()) b = static_cast<uint8_t>(b + 1);
    Emit(b, 0);
    if (b == ctl::DLE) Emit(ctl::DLE, 0);
  }
  Emit(ctl::DLE, 0);
  Emit(ctl::ETX, 0);
}

// ---- faults and power ----

void TVirtualPrinter::ApplyStateFault(TFaultKind kind) {
  switch (kind) {
    case TFaultKind::PowerOff: PowerOff(); break;
    case TFaultKind::PowerOn: PowerOn(); break;
    case TFaultKind::PaperOut: machine_.SetPaperOut(true); break;
    case TFaultKind::PaperIn: machine_.SetPaperOut(false); break;
    default: break;
  }
}

void TVirtualPrinter::AddFault(const TFault& fault) {
  // These act without waiting for a frame: Write drops input while the power is off, so a power-on
  // left in the schedule would never come due. A power-off-after has frames to count and is
  // scheduled.
  if (IsStateFault(fault.kind) && fault.kind != TFaultKind::PowerOffAfter &&
      fault.trigger == TFaultTrigger::Now) {
    ApplyStateFault(fault.kind);
    return;
  }
  faults_.Add(fault, frames_);
}

bool TVirtualPrinter::AddFault(std::string_view text, std::string* error) {
  const auto fault = ParseFault(text, error);
  if (!fault) return false;
  AddFault(*fault);
  return true;
}

void TVirtualPrinter::PowerOff() {
  powered_ = false;
  Reset();
}

// Does nothing on a running printer, so its unsent output survives. After a power failure through
// AfterAnswer, the Reset here drops whatever part of the last answer was not yet collected.
void TVirtualPrinter::PowerOn() {
  if (powered_) return;
  powered_ = true;
  Reset();
}

std::string TVirtualPrinter::DescribeState() const {
  std::string faults;
  for (const TFault& f : Faults()) faults += (faults.empty() ? "" : " ") + FaultToString(f);
  // The machine's description has to end with a newline, since frames= is appended straight to it.
  return std::string("powered=") + (powered_ ? "yes" : "no") + "\n" + machine_.Describe() +
         "frames=" + std::to_string(frames_) + "\nfaults=" + faults +
         "\ntape_lines=" + std::to_string(machine_.Tape().Size()) + "\n";
}

}  // namespace vp
