// The link side of the virtual printer: frames in, answers out, faults, power, the clock and
// the state accessors. The commands themselves are in Commands.cpp, the tape in Tape.cpp.
#include "TVirtualPrinter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "PrinterText.h"

namespace vp {

TVirtualPrinter::TVirtualPrinter(TPrinterConfig config) : config_(std::move(config)) {
  SetSerialNumber(config_.serialNumber);
  fiscalised_ = config_.fiscalised;
  online_ = config_.onlineMode;
  clockBaseMs_ = ToMilliseconds(config_.dateTime);
}

// ---- the link ----

void TVirtualPrinter::Write(const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Checked per byte: a fault may switch the printer off in the middle of the input.
    if (!powered_) return;
    if (parser_.Feed(data[i])) {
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

void TVirtualPrinter::Reset() {
  parser_.Reset();
  output_.clear();
  haveLast_ = false;
  lastBody_.clear();
  lastReply_.clear();
}

bool TVirtualPrinter::Matches(const TActiveFault& f, int code) const {
  switch (f.fault.trigger) {
    case TFaultTrigger::Now: return true;
    case TFaultTrigger::Command:
      return code >= 0 && static_cast<uint32_t>(code) == f.fault.triggerValue;
    case TFaultTrigger::Frame: return frames_ - f.addedAtFrame >= f.fault.triggerValue;
  }
  return false;
}

bool TVirtualPrinter::TakeFault(TFaultKind kind, int code, TFault& taken) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->fault.kind != kind || !Matches(*it, code)) continue;
    taken = it->fault;
    if (it->remaining != TFault::kForever && --it->remaining == 0) faults_.erase(it);
    return true;
  }
  return false;
}

void TVirtualPrinter::FireStateFaults(int code) {
  for (size_t i = 0; i < faults_.size();) {
    TActiveFault& f = faults_[i];
    const TFaultKind kind = f.fault.kind;
    if (!IsStateFault(kind) || kind == TFaultKind::PowerOffAfter || !Matches(f, code)) {
      ++i;
      continue;
    }
    faults_.erase(faults_.begin() + static_cast<std::ptrdiff_t>(i));
    if (kind == TFaultKind::PowerOff) PowerOff();
    if (kind == TFaultKind::PowerOn) PowerOn();
    if (kind == TFaultKind::PaperOut) SetPaperOut(true);
    if (kind == TFaultKind::PaperIn) SetPaperOut(false);
  }
}

void TVirtualPrinter::AfterAnswer() {
  for (size_t i = 0; i < faults_.size();) {
    TActiveFault& f = faults_[i];
    if (f.fault.kind == TFaultKind::PowerOffAfter && ++f.answered >= f.fault.value) {
      faults_.erase(faults_.begin() + static_cast<std::ptrdiff_t>(i));
      // The answer just queued still goes out: the power fails after it.
      powered_ = false;
      parser_.Reset();
      haveLast_ = false;
      continue;
    }
    ++i;
  }
}

void TVirtualPrinter::OnFrame(const TBytes& body) {
  ++frames_;
  const bool good = body.size() >= 3 && ChecksumOk(body);
  const int code = good ? body[1] : -1;

  FireStateFaults(code);
  if (!powered_) return;

  TFault f;
  if (TakeFault(TFaultKind::Silence, code, f)) return;  // lost on the way: no answer at all
  if (TakeFault(TFaultKind::Nak, code, f)) {
    Emit(ctl::NAK, config_.ackDelayMs);
    AfterAnswer();
    return;
  }
  if (TakeFault(TFaultKind::Foreign, code, f)) {
    Emit(TFault::kForeignByte, config_.ackDelayMs);
    AfterAnswer();
    return;
  }
  if (!good) {
    Emit(ctl::NAK, config_.ackDelayMs);
    AfterAnswer();
    return;
  }
  Emit(ctl::ACK, config_.ackDelayMs);

  // The same frame again means our reply was lost or garbled: send it again, do not act twice.
  const bool repeat = haveLast_ && body == lastBody_;
  uint32_t printed = 0;
  TBytes reply;
  if (repeat) {
    reply = lastReply_;
  } else {
    TFault st, er;
    const bool hasStatus = TakeFault(TFaultKind::Status, code, st);
    const bool hasError = TakeFault(TFaultKind::Error, code, er);
    reply = Execute(body, hasStatus || hasError, hasStatus ? static_cast<uint8_t>(st.value) : 0,
                    hasError ? static_cast<uint8_t>(er.value) : 0, printed);
    lastBody_ = body;
    lastReply_ = reply;
    haveLast_ = true;
  }

  if (TakeFault(TFaultKind::NoReply, code, f)) {
    AfterAnswer();
    return;
  }
  uint32_t workMs = printed * config_.printMsPerLine;
  if (TakeFault(TFaultKind::Syn, code, f)) workMs += f.value;
  if (workMs > 0) {
    const uint32_t interval = std::max<uint32_t>(config_.synIntervalMs, 1);
    const uint32_t syns = std::max<uint32_t>(1, (workMs + interval - 1) / interval);
    for (uint32_t i = 0; i < syns; ++i) Emit(ctl::SYN, interval);
  }
  uint32_t firstDelay = config_.replyDelayMs;
  if (TakeFault(TFaultKind::Delay, code, f)) firstDelay += f.value;

  if (TakeFault(TFaultKind::TooLong, code, f)) {
    // DLE STX and 255 more bytes: the host's 256-byte record overflows on the last one and
    // nothing is left over to confuse its next exchange.
    Emit(ctl::DLE, firstDelay);
    Emit(ctl::STX, 0);
    for (int i = 0; i < 255; ++i) Emit(0x20, 0);
  } else {
    const bool corrupt = TakeFault(TFaultKind::BadChecksum, code, f);
    EmitFrame(reply, firstDelay, corrupt);
  }
  AfterAnswer();
}

void TVirtualPrinter::EmitFrame(const TBytes& body, uint32_t firstDelayMs, bool corruptChecksum) {
  Emit(ctl::DLE, firstDelayMs);
  Emit(ctl::STX, 0);
  for (size_t i = 0; i < body.size(); ++i) {
    uint8_t b = body[i];
    if (corruptChecksum && i + 1 == body.size()) b = static_cast<uint8_t>(b + 1);
    Emit(b, 0);
    if (b == ctl::DLE) Emit(ctl::DLE, 0);
  }
  Emit(ctl::DLE, 0);
  Emit(ctl::ETX, 0);
}

// ---- faults and power ----

void TVirtualPrinter::AddFault(const TFault& fault) {
  if (IsStateFault(fault.kind) && fault.kind != TFaultKind::PowerOffAfter &&
      fault.trigger == TFaultTrigger::Now) {
    if (fault.kind == TFaultKind::PowerOff) PowerOff();
    if (fault.kind == TFaultKind::PowerOn) PowerOn();
    if (fault.kind == TFaultKind::PaperOut) SetPaperOut(true);
    if (fault.kind == TFaultKind::PaperIn) SetPaperOut(false);
    return;
  }
  TActiveFault f;
  f.fault = fault;
  f.addedAtFrame = frames_;
  f.remaining = IsStateFault(fault.kind) ? 1 : std::max<uint32_t>(fault.count, 1);
  faults_.push_back(f);
}

bool TVirtualPrinter::AddFault(std::string_view text, std::string* error) {
  const auto fault = ParseFault(text, error);
  if (!fault) return false;
  AddFault(*fault);
  return true;
}

void TVirtualPrinter::ClearFaults() {
  faults_.clear();
}

std::vector<TFault> TVirtualPrinter::Faults() const {
  std::vector<TFault> list;
  for (const TActiveFault& f : faults_) {
    TFault copy = f.fault;
    if (!IsStateFault(copy.kind)) copy.count = f.remaining;
    if (copy.kind == TFaultKind::PowerOffAfter) copy.value = f.fault.value - f.answered;
    list.push_back(copy);
  }
  return list;
}

void TVirtualPrinter::PowerOff() {
  powered_ = false;
  Reset();
}

void TVirtualPrinter::PowerOn() {
  if (powered_) return;
  powered_ = true;
  Reset();
}

void TVirtualPrinter::SetPaperOut(bool out) {
  paperOut_ = out;
}

void TVirtualPrinter::EmitNoise(const TBytes& bytes) {
  if (!powered_) return;
  for (uint8_t b : bytes) Emit(b, 0);
}

bool TVirtualPrinter::Control(std::string_view line, std::string& reply) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() &&
         (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
    line.remove_suffix(1);
  reply.clear();
  if (line.empty() || line.front() == '#') return true;
  if (line == "clear-faults") {
    ClearFaults();
    reply = "faults cleared";
    return true;
  }
  if (line == "faults") {
    for (const TFault& f : Faults()) reply += FaultToString(f) + "\n";
    if (reply.empty()) reply = "no faults\n";
    return true;
  }
  if (line == "state") {
    reply = DescribeState();
    return true;
  }
  if (line.substr(0, 5) == "emit ") {
    TBytes bytes;
    std::string_view rest = line.substr(5);
    while (!rest.empty()) {
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      const size_t end = std::min(rest.find(' '), rest.size());
      if (end == 0) break;
      const std::string word(rest.substr(0, end));
      rest.remove_prefix(end);
      char* stop = nullptr;
      const unsigned long b = std::strtoul(word.c_str(), &stop, 16);
      if (word.size() > 2 || *stop != '\0' || b > 0xFF) {
        reply = "emit: '" + word + "' is no hex byte";
        return false;
      }
      bytes.push_back(static_cast<uint8_t>(b));
    }
    if (bytes.empty()) {
      reply = "emit: no bytes";
      return false;
    }
    EmitNoise(bytes);
    reply = "ok emit " + std::to_string(bytes.size());
    return true;
  }
  std::string error;
  const auto fault = ParseFault(line, &error);
  if (!fault) {
    reply = error + " (or one of: clear-faults, faults, state, emit HEX...)";
    return false;
  }
  AddFault(*fault);
  reply = "ok " + FaultToString(*fault);
  return true;
}

// ---- the clock ----

int64_t TVirtualPrinter::NowMs() const {
  int64_t now = clockBaseMs_;
  if (timeSource_) now += static_cast<int64_t>(timeSource_() - sourceAtBase_);
  return now;
}

TDateTime TVirtualPrinter::DateTime() const {
  return FromMilliseconds(NowMs());
}

void TVirtualPrinter::SetDateTime(const TDateTime& dt) {
  // A shift keeps its real length when the clock is set.
  const int64_t shiftAge = NowMs() - shiftStartMs_;
  clockBaseMs_ = ToMilliseconds(dt);
  sourceAtBase_ = timeSource_ ? timeSource_() : 0;
  if (shiftOpen_) shiftStartMs_ = clockBaseMs_ - shiftAge;
}

void TVirtualPrinter::AdvanceTime(uint64_t ms) {
  clockBaseMs_ += static_cast<int64_t>(ms);
}

void TVirtualPrinter::SetTimeSource(std::function<uint64_t()> source, const void* owner) {
  clockBaseMs_ = NowMs();
  timeSource_ = std::move(source);
  timeSourceOwner_ = owner;
  sourceAtBase_ = timeSource_ ? timeSource_() : 0;
}

void TVirtualPrinter::ReleaseTimeSource(const void* owner) {
  if (timeSource_ && timeSourceOwner_ == owner) SetTimeSource(nullptr, nullptr);
}

// ---- settings ----

void TVirtualPrinter::SetSerialNumber(std::string_view printerText) {
  serial_.assign(printerText.substr(0, kSerialLength));
  serial_.resize(kSerialLength, ' ');
}

void TVirtualPrinter::SetPasswords(uint16_t cashier, uint16_t report) {
  config_.pswCashier = cashier;
  config_.pswReport = report;
}

void TVirtualPrinter::SetTiming(uint32_t ackDelayMs, uint32_t replyDelayMs, uint32_t synIntervalMs,
                                uint32_t printMsPerLine) {
  config_.ackDelayMs = ackDelayMs;
  config_.replyDelayMs = replyDelayMs;
  config_.synIntervalMs = synIntervalMs;
  config_.printMsPerLine = printMsPerLine;
}

void TVirtualPrinter::OpenShift() {
  if (shiftOpen_) return;
  shiftOpen_ = true;
  shiftStartMs_ = NowMs();
}

void TVirtualPrinter::OpenReceipt(TReceiptKind kind) {
  if (kind == TReceiptKind::None || ReceiptOpen()) return;
  OpenShift();
  receipt_ = TReceipt{};
  receipt_.kind = kind;
  receipt_.number = ++receiptCounter_;
  receipt_.holding = !online_;
  PrintReceiptHeader();
}

void TVirtualPrinter::OpenNonFiscal() {
  if (nonFiscalOpen_) return;
  nonFiscalOpen_ = true;
  PrintRule('=');
  PrintCentered("НЕФІСКАЛЬНИЙ ДОКУМЕНТ");
}

void TVirtualPrinter::SetDrawerCash(uint64_t amount) {
  drawerCash_ = std::min(amount, kMaxDrawerCash);
}

// ---- state ----

bool TVirtualPrinter::ShiftExpired() const {
  return shiftOpen_ && NowMs() - shiftStartMs_ >= kShiftLimitMs;
}

uint16_t TVirtualPrinter::ModeWord() const {
  uint16_t word = 0;
  if (online_) word |= mode::kOnline;
  if (nonFiscalOpen_) word |= mode::kNonFiscalOpen;
  return word;
}

uint8_t TVirtualPrinter::StateByte() const {
  uint8_t b = 0;
  if (fiscalised_) b |= state::kFiscalised;
  if (shiftOpen_) b |= state::kShiftOpen;
  if (ReceiptOpen()) b |= state::kReceiptOpen;
  return b;
}

uint8_t TVirtualPrinter::ConditionBits(uint8_t code) const {
  uint8_t bits = 0;
  if (paperOut_) bits |= status::kNoPaper;
  if (ShiftExpired()) bits |= status::kShiftExpired;
  // Only the display's own command and the status request say the display is missing:
  // every other command works without it.
  if (!config_.displayConnected && (code == 0 || code == 27)) bits |= status::kNoDisplay;
  return bits;
}

std::string TVirtualPrinter::DisplayLine(int line) const {
  if (line < 0 || line > 1) return {};
  return PrinterTextToUtf8(display_[static_cast<size_t>(line)]);
}

std::string TVirtualPrinter::OperatorName() const {
  return PrinterTextToUtf8(operator_);
}

std::string TVirtualPrinter::DescribeState() const {
  std::string s;
  const auto put = [&s](const char* key, const std::string& value) {
    s += key;
    s += '=';
    s += value;
    s += '\n';
  };
  const auto yes = [](bool b) { return std::string(b ? "yes" : "no"); };
  put("powered", yes(powered_));
  put("paper", paperOut_ ? "out" : "in");
  put("fiscalised", yes(fiscalised_));
  put("serial", PrinterTextToUtf8(serial_));
  put("datetime", FormatIso(DateTime()));
  put("mode", online_ ? "online" : "buffered");
  put("shift", !shiftOpen_ ? "closed" : ShiftExpired() ? "expired" : "open");
  if (shiftOpen_) put("shift_start", FormatIso(ShiftStart()));
  put("receipt", receipt_.kind == TReceiptKind::Sale     ? "sale"
                 : receipt_.kind == TReceiptKind::Return ? "return"
                                                         : "none");
  if (ReceiptOpen()) {
    put("receipt_number", std::to_string(receipt_.number));
    put("receipt_items", std::to_string(receipt_.items.size()));
    put("receipt_total", FormatMoney(receipt_.total));
    put("receipt_due", FormatMoney(ReceiptDue()));
  }
  put("nonfiscal", nonFiscalOpen_ ? "open" : "closed");
  put("operator", PrinterTextToUtf8(operator_));
  put("drawer_cash", FormatMoney(static_cast<int64_t>(drawerCash_)));
  put("drawer_openings", std::to_string(drawerOpenings_));
  put("display0", PrinterTextToUtf8(display_[0]));
  put("display1", PrinterTextToUtf8(display_[1]));
  put("receipts", std::to_string(receiptCounter_));
  put("z_reports", std::to_string(zCounter_));
  put("shift_sales", FormatMoney(shift_.salesSum));
  put("shift_returns", FormatMoney(shift_.returnsSum));
  put("frames", std::to_string(frames_));
  std::string faults;
  for (const TFault& f : Faults()) faults += (faults.empty() ? "" : " ") + FaultToString(f);
  put("faults", faults);
  put("tape_lines", std::to_string(tape_.size()));
  return s;
}

std::string TVirtualPrinter::TapeText() const {
  std::string text;
  for (const std::string& line : tape_) {
    text += line;
    text += '\n';
  }
  return text;
}

std::string FormatMoney(int64_t hundredths) {
  const bool negative = hundredths < 0;
  const uint64_t v =
      negative ? 0 - static_cast<uint64_t>(hundredths) : static_cast<uint64_t>(hundredths);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", negative ? "-" : "",
                static_cast<unsigned long long>(v / 100), static_cast<unsigned long long>(v % 100));
  return buf;
}

std::string FormatQuantity(int64_t value, int decimals) {
  if (decimals <= 0) return std::to_string(value);
  if (decimals > 9) decimals = 9;
  uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const bool negative = value < 0;
  const uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string fraction = std::to_string(v % scale);
  fraction.insert(0, static_cast<size_t>(decimals) - fraction.size(), '0');
  return (negative ? "-" : "") + std::to_string(v / scale) + "." + fraction;
}

}  // namespace vp
