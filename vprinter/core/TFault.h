// Misbehaviour on demand. A fault says what goes wrong, when it starts and for how many
// frames; faults are written as short texts so that the pty printer's command line, its
// control socket, the tests and `ufrctl --sim` all speak the same language:
//
//   fault   := kind [":" arg] ["@" trigger] ["*" count]
//   trigger := "cmd=" N        the next frames carrying command N
//            | "frame=" N      from the Nth frame received after the fault was added (1 = next)
//   count   := N | "forever"   frames affected (default 1)
//
//   nak[:N]            answer NAK instead of taking the frame (N = count)
//   silence[:N]        no answer at all; the frame is lost, not carried out
//   foreign[:N]        answer one byte 41 hex instead of ACK; the frame is not carried out
//   noreply[:N]        ACK, then nothing; the command is carried out
//   syn:MS             ACK, then SYN bytes for MS milliseconds, then the reply
//   delay:MS           ACK, then a pause of MS milliseconds, then the reply
//   badcs[:N]          the reply goes out with a wrong checksum; the command is carried out
//                      once, the driver's retransmission gets the remembered reply
//   toolong[:N]        ACK, then DLE STX and 255 bytes without an end: 257 bytes in all
//   status:BITS        the reply carries these StatusByte bits and the command is refused
//   error:N            the reply carries PrinterError N and the command is refused
//                      (status and time queries are still answered with their data)
//   power-off          no answer, input ignored, until power-on
//   power-off-after:N  answer N more frames, then power off
//   power-on           (immediate only: a printer that is off counts no frames)
//   paper-out / paper-in   NoPaper in every reply and printing commands refused, or back
//
// Numbers are decimal or 0x hex; kinds are case-insensitive. Examples: nak:3, nak:3@cmd=13,
// silence:2, syn:2000, badcs:forever, status:0x02@cmd=39, error:21@cmd=9, paper-out@frame=7,
// power-off-after:5, status:0x80@cmd=13*2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vp {

enum class TFaultKind : uint8_t {
  Nak,
  Silence,
  Foreign,
  NoReply,
  Syn,
  Delay,
  BadChecksum,
  TooLong,
  Status,
  Error,
  PowerOff,
  PowerOffAfter,
  PowerOn,
  PaperOut,
  PaperIn,
};

enum class TFaultTrigger : uint8_t {
  Now,      // the next frames received
  Command,  // the next frames with a good checksum carrying triggerValue as command code
  Frame,    // from the triggerValue-th frame received after the fault was added
};

struct TFault {
  static constexpr uint32_t kForever = 0xFFFFFFFFu;
  static constexpr uint8_t kForeignByte = 0x41;

  TFaultKind kind = TFaultKind::Nak;
  TFaultTrigger trigger = TFaultTrigger::Now;
  uint32_t triggerValue = 0;
  uint32_t count = 1;  // frames affected; kForever never runs out
  uint32_t value =
      0;  // milliseconds (syn, delay), bits (status), error number, frames (power-off-after)

  friend bool operator==(const TFault&, const TFault&) = default;
};

// Null on a bad text, with the reason in *error.
std::optional<TFault> ParseFault(std::string_view text, std::string* error = nullptr);

// The canonical text of a fault; ParseFault reads it back to the same fault.
std::string FaultToString(const TFault& fault);

// The syntax summary above, for usage messages.
const char* FaultSyntaxHelp();

// True for the kinds that change the printer's state when they fire rather than an answer.
bool IsStateFault(TFaultKind kind);

}  // namespace vp
