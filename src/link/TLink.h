// The printer link: owns the serial port, frames a command with DLE STX and DLE ETX, sends
// it, reads the answer, the SYN bytes of a working printer and the reply packet, retries as
// the protocol says, and logs the exchange with passwords masked. It knows nothing of
// documents.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

// Opens a port by name; null when it cannot be opened.
using TPortOpener = std::function<std::unique_ptr<TSerialPort>(const std::string& name)>;

class TLink {
 public:
  TLink(TClock& clock, TLog& log);

  // Opens the port by name and keeps the way to it: a port whose device goes away (unplugged,
  // its pseudo-terminal closed) is opened again by that name before the next exchange. False,
  // and no port, when it does not open.
  bool Open(const std::string& name, TPortOpener opener);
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
  // Before an exchange: a port whose device has gone is closed and opened again.
  void ReopenGonePort();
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
  std::string portName_;
  TPortOpener opener_;          // empty: a port attached as it is, never reopened
  std::vector<uint8_t> stray_;  // kept, so that an exchange allocates nothing for it
};

}  // namespace kovra
