#include "link/TLink.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "link/Protocol.h"

namespace kovra {

namespace {
constexpr TTimeouts kPortTimeouts{50, 10, 900, 10, 500};
constexpr int32_t kRawReplyLimit = 256;
// Bytes other than SYN that one reply wait takes before it gives up: more than a whole packet.
constexpr int kUnexpectedLimit = 256;
// Cycles after bad replies stop here, so that a noisy line cannot hold the host forever.
constexpr int kMaxBadReplyCycles = 10;
// The pause before a transmission after a NAK: this plus a random 0..299 ms.
constexpr uint32_t kNakPause = 100;
// Waits longer than this get a timing line.
constexpr uint32_t kSlowWait = 100;

// What the first answer to a transmission is.
enum class TAnswer { Nak, Taken, Foreign, Silence };

TAnswer Classify(bool got, uint8_t b) {
  if (!got) return TAnswer::Silence;
  if (b == Ctl::NAK) return TAnswer::Nak;
  if (b == Ctl::ACK || b == Ctl::DLE || b == Ctl::SYN) return TAnswer::Taken;
  return TAnswer::Foreign;
}

// Where the port stands while its device is away: it answers as the vanished device did,
// with silence once each read time-out has passed, so that an exchange keeps the pace of the
// line and whoever retries cannot spin.
class TAbsentPort final : public TSerialPort {
 public:
  explicit TAbsentPort(TClock& clock) : clock_(clock) {}
  void ApplyLineSettings() override {}
  void ApplyTimeouts(const TTimeouts& t) override {
    readTimeoutMs_ = t.readTotalConstant + t.readTotalPerByte;
  }
  bool ReadByte(uint8_t&) override {
    clock_.Sleep(readTimeoutMs_);
    return false;
  }
  void Write(const uint8_t*, size_t) override {}
  bool Gone() const override { return true; }

 private:
  TClock& clock_;
  uint32_t readTimeoutMs_ = 0;
};

}  // namespace

// The frame, built once per exchange. The password bytes of the body stay out of its dump,
// and so does the checksum of such a frame: with the rest of the frame it would give their sum.
struct TLink::TFrame {
  explicit TFrame(const TCommand& command)
      : secret(command.SecretBegin() >= 0 && command.SecretEnd() > command.SecretBegin()) {
    Put(Ctl::DLE, false);
    Put(Ctl::STX, false);
    const int32_t checksum = command.Size() - 1;
    for (int32_t i = 0; i < command.Size(); ++i) {
      const bool hide =
          secret && ((i >= command.SecretBegin() && i < command.SecretEnd()) || i == checksum);
      Put(command.Bytes()[i], hide);
      if (command.Bytes()[i] == Ctl::DLE) Put(Ctl::DLE, hide);
    }
    Put(Ctl::DLE, false);
    Put(Ctl::ETX, false);
  }
  void Put(uint8_t b, bool hide) {
    if (secret) masked[length] = hide;
    bytes[length++] = b;
  }
  // The dump's flags: none for a frame without a secret.
  const bool* Masked() const { return secret ? masked : nullptr; }

  const bool secret;
  uint8_t bytes[4 + 2 * TCommand::kCapacity];
  bool masked[sizeof bytes];  // written for every byte of a frame with a secret
  int32_t length = 0;
};

// Where one exchange stands.
struct TLink::TExchange {
  int transmissions = 0;  // of the current cycle
  bool nakSeen = false;   // in the current cycle
  int badReplies = 0;
  bool logWritten = false;  // the log's text so far is in the file
  // The outcome when the printer stops taking the command: once a reply has gone wrong, the
  // command was taken at least once.
  TLinkOutcome giveUp = TLinkOutcome::NotTaken;
  TLinkOutcome outcome = TLinkOutcome::NotTaken;

  TStep Finish(TLinkOutcome o) {
    outcome = o;
    return TStep::Done;
  }
  TStep NewCycle() {
    transmissions = 0;
    nakSeen = false;
    return TStep::Send;
  }
};

TLink::TLink(TClock& clock, TLog& log) : clock_(clock), log_(log) {}

bool TLink::Open(const std::string& name, TPortOpener opener) {
  portName_ = name;
  opener_ = std::move(opener);
  Attach(opener_(portName_));
  return Attached();
}

void TLink::ReopenGonePort() {
  if (!port_ || !opener_ || !port_->Gone()) return;
  log_.LogStamped(0, "Port lost. Reopen \"" + portName_ + "\"...");
  // Closed first: the lock and the exclusive use belong to the open port and would keep the
  // same device from opening again.
  port_.reset();
  Attach(opener_(portName_));
  if (port_) return log_.LogStamped(0, "Port reopened.");
  log_.LogStamped(0, "Can not open \"" + portName_ + "\"");
  Attach(std::make_unique<TAbsentPort>(clock_));
}

void TLink::Attach(std::unique_ptr<TSerialPort> port) {
  port_ = std::move(port);
  if (!port_) return;
  port_->ApplyLineSettings();
  port_->ApplyTimeouts(kPortTimeouts);
}

TLinkOutcome TLink::Transmit(const TCommand& command, TReply& reply) {
  ReopenGonePort();
  log_.LogLine(2, "");
  log_.LogLine(2, "Cmd " + std::to_string(command.Code()) + "...");
  const uint32_t start = clock_.Ticks();
  DropStrayBytes();
  const TFrame frame(command);
  TExchange x;
  TStep step = TStep::Send;
  while (step != TStep::Done) {
    step = step == TStep::Send ? Send(frame, x) : Wait(command.Code(), reply, x);
  }
  log_.LogLine(2, "...Finish, " + std::to_string(ElapsedTicks(start, clock_.Ticks())) + " ms");
  log_.LogLine(2, "");
  return x.outcome;
}

void TLink::DropStrayBytes() {
  // Line noise, a reply that came too late or a printer switched on mid-exchange would be
  // read as the first answer to this frame, and every failed exchange would leave the
  // printer's answer behind for the next one.
  if (!port_) return;
  stray_.clear();
  port_->TakeWaiting(stray_);
  if (stray_.empty()) return;
  log_.LogHex(TDirection::Received, stray_.data(), static_cast<int32_t>(stray_.size()));
  log_.LogLine(2, "Stray bytes dropped: " + std::to_string(stray_.size()));
}

void TLink::LogRetry(const TExchange& x) {
  if (x.transmissions == 0) return;
  const std::string attempt = "try #" + std::to_string(x.transmissions + 1) + "...";
  if (!x.nakSeen) return log_.LogLine(2, attempt);
  const uint32_t t = clock_.Ticks();
  clock_.Sleep(kNakPause + clock_.Random300());
  log_.LogLine(2, "..." + std::to_string(ElapsedTicks(t, clock_.Ticks())) + " ms, " + attempt);
}

// The printer's first answer to a frame, with a timing line when it was slow to come.
bool TLink::ReadAnswer(uint8_t& answer) {
  const uint32_t t = clock_.Ticks();
  const bool got = ReadByte(answer);
  const uint32_t e = ElapsedTicks(t, clock_.Ticks());
  if (e > kSlowWait) log_.LogLine(2, "..." + std::to_string(e) + " ms");
  if (got) log_.LogHex(TDirection::Received, &answer, 1);
  return got;
}

TLink::TStep TLink::Send(const TFrame& frame, TExchange& x) {
  // The first answer's cases: what comes next, and for a repetition how many transmissions
  // a cycle makes before it gives up.
  struct TRule {
    TAnswer answer;
    TStep next;
    int limit;
  };
  static constexpr TRule kRules[] = {
      {TAnswer::Nak, TStep::Send, 5},
      {TAnswer::Silence, TStep::Send, 3},
      {TAnswer::Taken, TStep::Wait, 0},
      {TAnswer::Foreign, TStep::Done, 0},
  };
  LogRetry(x);
  log_.LogHex(TDirection::Sent, frame.bytes, frame.length, frame.Masked());
  // Whatever reaches the printer is in the log file first: one append per exchange.
  if (!x.logWritten) {
    log_.WriteLogSoFar();
    x.logWritten = true;
  }
  if (port_) port_->Write(frame.bytes, static_cast<size_t>(frame.length));
  uint8_t b = 0;
  const bool got = ReadAnswer(b);
  const TAnswer answer = Classify(got, b);
  ++x.transmissions;
  if (answer == TAnswer::Nak) x.nakSeen = true;
  const TRule& rule = *std::find_if(std::begin(kRules), std::end(kRules),
                                    [&](const TRule& r) { return r.answer == answer; });
  if (rule.next == TStep::Send && x.transmissions >= rule.limit) return x.Finish(x.giveUp);
  if (rule.next == TStep::Done) {
    log_.LogLine(2, "Err. Unexpected symbol.");
    return x.Finish(TLinkOutcome::NotTaken);
  }
  return rule.next;
}

TLink::TStep TLink::Wait(uint8_t code, TReply& reply, TExchange& x) {
  uint8_t startByte = 0;
  if (!AwaitPacketStart(startByte)) return x.Finish(TLinkOutcome::NoGoodReply);
  const bool good = ReceiveReply(startByte, reply);
  if (good && reply.CommandEcho() == code) return x.Finish(TLinkOutcome::Replied);
  if (good) {
    // A reply that came after an earlier command had given up on it: taking it for this
    // command's reply would judge this command by another one's outcome. Wait for ours.
    log_.LogLine(2, "Err. Reply to another command (" + std::to_string(reply.CommandEcho()) +
                        "), continue waiting...");
  }
  if (++x.badReplies >= kMaxBadReplyCycles) {
    log_.LogLine(2, "Err. Too many bad replies");
    return x.Finish(TLinkOutcome::NoGoodReply);
  }
  if (good) return TStep::Wait;
  x.giveUp = TLinkOutcome::NoGoodReply;
  return x.NewCycle();
}

// The reply wait: SYN bytes say the printer is still working, for as long as it needs.
bool TLink::AwaitPacketStart(uint8_t& startByte) {
  const uint32_t t = clock_.Ticks();
  uint16_t syn = 0;
  int unexpected = 0;
  for (;;) {
    uint8_t b = 0;
    if (!ReadByte(b)) {
      log_.LogLine(2, "Err. Read timeout");
      return false;
    }
    if (b == Ctl::SYN) {
      ++syn;
      continue;
    }
    if (b == Ctl::STX || b == Ctl::DLE) {
      const uint32_t e = ElapsedTicks(t, clock_.Ticks());
      if (e > kSlowWait || syn > 0) {
        log_.LogLine(2, "..." + std::to_string(e) + " ms, " + std::to_string(syn) + "* SYN");
      }
      startByte = b;
      return true;
    }
    log_.LogHex(TDirection::Received, &b, 1);
    // A printer only ever sends SYN while it works: a line that keeps sending anything else
    // is broken, and would otherwise hold the host (and grow the log) for ever.
    if (++unexpected > kUnexpectedLimit) {
      log_.LogLine(2, "Err. Too many unexpected symbols");
      return false;
    }
    log_.LogLine(2, "Err. Unexpected symbol, continue waiting...");
  }
}

bool TLink::ReceiveReply(uint8_t startByte, TReply& reply) {
  uint8_t raw[kRawReplyLimit];
  int32_t rawLength = 0;
  raw[rawLength++] = startByte;
  reply.Clear();
  bool started = startByte == Ctl::STX;
  bool escaped = false;
  for (;;) {
    uint8_t b = 0;
    const bool got = ReadByte(b);
    if (!got || rawLength >= kRawReplyLimit) {
      log_.LogHex(TDirection::Received, raw, rawLength);
      log_.LogLine(2, got ? "Err. Packet too long" : "Err. Read timeout");
      return false;
    }
    raw[rawLength++] = b;
    if (!started) {
      started = b == Ctl::STX;
      continue;
    }
    if (escaped) {
      escaped = false;
      if (b == Ctl::ETX) break;
    } else if (b == Ctl::DLE) {
      escaped = true;
      continue;
    }
    // The raw packet holds at most 256 bytes, so the body never outgrows the reply.
    reply.Append(b);
  }
  log_.LogHex(TDirection::Received, raw, rawLength);
  if (reply.ChecksumIsRight()) return true;
  log_.LogLine(2, "Err. Wrong CS");
  return false;
}

}  // namespace kovra
