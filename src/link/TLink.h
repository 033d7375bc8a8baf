// The printer link: owns the serial port, frames a command with DLE STX and DLE ETX, sends
// it, reads the answer, the SYN bytes of a working printer and the reply packet, retries as
// the protocol says, and logs the exchange with passwords masked. It knows nothing of
// documents.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "link/TCommand.h"
#include "link/TReply.h"
#include "log/TLog.h"
#include "platform/clock.h"
#include "platform/port.h"

namespace kovra {

enum class TLinkOutcome {
  Replied,      // the reply to this command is in the reply
  NotTaken,     // the printer never took the command (silent, NAK, a foreign answer)
  NoGoodReply,  // it took the command, but no good reply came
};

class TLink {
 public:
  TLink(TClock& clock, TLog& log);

  // The port the link talks through, set up for the printer; null leaves it without one.
  void Attach(std::unique_ptr<TSerialPort> port);
  void Detach() { port_.reset(); }
  bool Attached() const { return port_ != nullptr; }

  // One whole exchange of the command. Without a port the printer is silent.
  TLinkOutcome Transmit(const TCommand& command, TReply& reply);

 private:
  struct TFrame;
  struct TExchange;
  enum class TStep { Send, Wait, Done };

  TStep Send(const TFrame& frame, TExchange& x);
  TStep Wait(uint8_t code, TReply& reply, TExchange& x);
  // Takes the bytes waiting on the line before an exchange and logs them.
  void DropStrayBytes();
  void LogRetry(const TExchange& x);
  bool ReadAnswer(uint8_t& answer);
  bool AwaitPacketStart(uint8_t& startByte);
  bool ReceiveReply(uint8_t startByte, TReply& reply);
  bool ReadByte(uint8_t& place) { return port_ && port_->ReadByte(place); }

  TClock& clock_;
  TLog& log_;
  std::unique_ptr<TSerialPort> port_;
  std::vector<uint8_t> stray_;  // kept, so that an exchange allocates nothing for it
};

}  // namespace kovra
