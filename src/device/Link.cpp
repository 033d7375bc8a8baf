// The printer link: packet bodies, DLE STX framing, and the exchange with its retries.
#include <vector>

#include "device/TDevice.h"
#include "text/Common.h"

namespace kovra {

namespace {
constexpr int kNakLimit = 5;
constexpr int kSilenceLimit = 3;
constexpr int32_t kRawReplyLimit = 256;
// Bytes other than SYN that one reply wait takes before it gives up: more than a whole packet.
constexpr int kUnexpectedLimit = 256;
}  // namespace

uint8_t TDevice::Checksum(const uint8_t* data, int32_t count) {
  uint8_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return static_cast<uint8_t>(-sum);
}

void TDevice::BeginCommand(uint8_t code) {
  Sequence = static_cast<uint8_t>(Sequence + 1);
  if (Sequence < 'A' || Sequence > 'Z') Sequence = 'A';
  Command[0] = Sequence;
  Command[1] = code;
  CommandLength = 2;
  secretBegin_ = secretEnd_ = -1;
}

void TDevice::PutByte(uint8_t value) {
  // Bodies are at most 69 bytes; the guard only keeps a wrong caller inside the buffer.
  if (CommandLength < static_cast<int32_t>(sizeof Command) - 1) Command[CommandLength++] = value;
}

void TDevice::EndCommand() {
  Command[CommandLength] = Checksum(Command, CommandLength);
  ++CommandLength;
}

void TDevice::SimpleCommand(uint8_t code) {
  BeginCommand(code);
  EndCommand();
}

void TDevice::BeginSecret() {
  secretBegin_ = CommandLength;
}
void TDevice::EndSecret() {
  secretEnd_ = CommandLength;
}

void TDevice::DropStrayBytes() {
  // Line noise, a reply that came too late or a printer switched on mid-exchange would be
  // read as the first answer to this frame, and every failed exchange would leave the
  // printer's answer behind for the next one.
  if (!Port) return;
  std::vector<uint8_t> stray;
  Port->TakeWaiting(stray);
  if (stray.empty()) return;
  LogHex(1, stray.data(), static_cast<int32_t>(stray.size()));
  LogLine(2, "Stray bytes dropped: " + std::to_string(stray.size()));
}

bool TDevice::ReadByte(uint8_t& place) {
  return Port && Port->ReadByte(place);
}

int32_t TDevice::Transmit() {
  LogLine(2, "");
  LogLine(2, "Cmd " + std::to_string(Command[1]) + "...");
  const uint32_t start = clock_->Ticks();
  DropStrayBytes();

  // The frame, built once. The password bytes of the body stay out of the dump, and so does
  // the checksum of such a frame: with the rest of the frame it would give their sum.
  uint8_t frame[4 + 2 * sizeof Command];
  bool masked[sizeof frame] = {};
  int32_t frameLength = 0;
  const bool secret = secretBegin_ >= 0 && secretEnd_ > secretBegin_;
  frame[frameLength++] = Ctl::DLE;
  frame[frameLength++] = Ctl::STX;
  for (int32_t i = 0; i < CommandLength; ++i) {
    const bool hide =
        secret && ((i >= secretBegin_ && i < secretEnd_) || i == CommandLength - 1);
    masked[frameLength] = hide;
    frame[frameLength++] = Command[i];
    if (Command[i] == Ctl::DLE) {
      masked[frameLength] = hide;
      frame[frameLength++] = Ctl::DLE;
    }
  }
  frame[frameLength++] = Ctl::DLE;
  frame[frameLength++] = Ctl::ETX;

  int32_t giveUp = Link::kNotTaken;
  bool appended = false;
  int32_t result = Link::kNotTaken;
  int badReplies = 0;
  bool done = false;
  while (!done) {
    // A new cycle.
    int transmissions = 0;
    bool nakSeen = false;
    bool waitReply = false;
    while (!done && !waitReply) {
      if (transmissions > 0) {
        if (nakSeen) {
          const uint32_t t = clock_->Ticks();
          clock_->Sleep(100 + clock_->Random300());
          LogLine(2, "..." + std::to_string(ElapsedTicks(t, clock_->Ticks())) + " ms, try #" +
                         std::to_string(transmissions + 1) + "...");
        } else {
          LogLine(2, "try #" + std::to_string(transmissions + 1) + "...");
        }
      }
      LogHexMasked(0, frame, frameLength, secret ? masked : nullptr);
      // Whatever reaches the printer is in the log file first: one append per exchange.
      if (!appended) {
        WriteLogSoFar();
        appended = true;
      }
      // Without an open port (Init failed) the frame goes nowhere and the printer is silent.
      if (Port) Port->Write(frame, static_cast<size_t>(frameLength));
      const uint32_t t = clock_->Ticks();
      uint8_t answer = 0;
      const bool got = ReadByte(answer);
      const uint32_t e = ElapsedTicks(t, clock_->Ticks());
      if (e > 100) LogLine(2, "..." + std::to_string(e) + " ms");
      ++transmissions;
      if (got) {
        LogHex(1, &answer, 1);
        if (answer == Ctl::NAK) {
          nakSeen = true;
          if (transmissions >= kNakLimit) {
            result = giveUp;
            done = true;
          }
        } else if (answer == Ctl::ACK || answer == Ctl::DLE || answer == Ctl::SYN) {
          waitReply = true;
        } else {
          LogLine(2, "Err. Unexpected symbol.");
          result = Link::kNotTaken;
          done = true;
        }
      } else if (transmissions >= kSilenceLimit) {
        result = giveUp;
        done = true;
      }
    }
    if (done) break;

    // The reply wait: SYN bytes say the printer is still working, for as long as it needs.
    bool newCycle = false;
    while (!done && !newCycle) {
      const uint32_t t = clock_->Ticks();
      uint16_t syn = 0;
      int unexpected = 0;
      uint8_t startByte = 0;
      for (;;) {
        uint8_t b = 0;
        if (!ReadByte(b)) {
          LogLine(2, "Err. Read timeout");
          result = Link::kNoGoodReply;
          done = true;
          break;
        }
        if (b == Ctl::SYN) {
          ++syn;
          continue;
        }
        if (b == Ctl::STX || b == Ctl::DLE) {
          const uint32_t e = ElapsedTicks(t, clock_->Ticks());
          if (e > 100 || syn > 0) {
            LogLine(2, "..." + std::to_string(e) + " ms, " + std::to_string(syn) + "* SYN");
          }
          startByte = b;
          break;
        }
        LogHex(1, &b, 1);
        // A printer only ever sends SYN while it works: a line that keeps sending anything else
        // is broken, and would otherwise hold the host (and grow the log) for ever.
        if (++unexpected > kUnexpectedLimit) {
          LogLine(2, "Err. Too many unexpected symbols");
          result = Link::kNoGoodReply;
          done = true;
          break;
        }
        LogLine(2, "Err. Unexpected symbol, continue waiting...");
      }
      if (done) break;

      const bool good = ReceiveReply(startByte);
      if (good && CommandEcho() == Command[1]) {
        result = Link::kReplied;
        done = true;
        break;
      }
      if (good) {
        // A reply that came after an earlier command had given up on it: taking it for this
        // command's reply would judge this command by another one's outcome. Wait for ours.
        LogLine(2, "Err. Reply to another command (" + std::to_string(CommandEcho()) +
                       "), continue waiting...");
      } else {
        giveUp = Link::kNoGoodReply;
        newCycle = true;
      }
      if (++badReplies >= Link::kMaxBadReplyCycles) {
        LogLine(2, "Err. Too many bad replies");
        result = Link::kNoGoodReply;
        done = true;
      }
    }
  }

  LogLine(2, "...Finish, " + std::to_string(ElapsedTicks(start, clock_->Ticks())) + " ms");
  LogLine(2, "");
  return result;
}

bool TDevice::ReceiveReply(uint8_t startByte) {
  uint8_t raw[kRawReplyLimit];
  int32_t rawLength = 0;
  raw[rawLength++] = startByte;
  ReplyLength = 0;
  bool started = startByte == Ctl::STX;
  bool escaped = false;
  for (;;) {
    uint8_t b = 0;
    if (!ReadByte(b)) {
      LogHex(1, raw, rawLength);
      LogLine(2, "Err. Read timeout");
      return false;
    }
    if (rawLength >= kRawReplyLimit) {
      LogHex(1, raw, rawLength);
      LogLine(2, "Err. Packet too long");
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
    // The raw record holds at most 256 bytes, so the body never outgrows Reply.
    Reply[ReplyLength++] = b;
  }
  LogHex(1, raw, rawLength);
  if (ReplyLength >= 1 && Checksum(Reply, ReplyLength - 1) == Reply[ReplyLength - 1]) return true;
  LogLine(2, "Err. Wrong CS");
  return false;
}

}  // namespace kovra
