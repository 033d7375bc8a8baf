// The KOVRA-T5 in software, as the host sees it on the line: the link emulator. Bytes from the
// host go in through Write; it finds the frames, answers each with ACK, NAK or SYN and the
// reply frame, plays the faults it is given, and queues every byte of its answer with the
// delay the printer takes before sending it. What a command does is the fiscal machine's
// (FiscalMachine.h), which it owns. Nothing here touches the operating system: the pty front
// end, the in-memory port and the host tools wrap it.
//
// Not thread-safe: one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "FaultSchedule.h"
#include "FiscalMachine.h"
#include "Framing.h"
#include "Protocol.h"
#include "TFault.h"

namespace vp {

struct TOutput {
  uint8_t byte = 0;
  uint32_t delayMs = 0;  // from the previous output byte, or from the input that caused it
};

class TVirtualPrinter {
 public:
  explicit TVirtualPrinter(TPrinterConfig config = {});

  // ---- the line ----
  void Write(const uint8_t* data, size_t count);
  void Write(const TBytes& data) { Write(data.data(), data.size()); }
  bool NextOutput(TOutput& out);
  bool HasOutput() const { return !output_.empty(); }
  size_t PendingOutput() const { return output_.size(); }
  // Drains the queue: the bytes only, delays dropped.
  TBytes TakeOutput();
  // Forgets the link's side: a half-received frame, unsent output and the remembered last
  // frame. The fiscal state, the faults and the tape stay.
  void Reset();
  // Bytes on the line that answer nothing (noise, stray SYN), sent at once.
  void EmitNoise(const TBytes& bytes);
  void SetTiming(uint32_t ackDelayMs, uint32_t replyDelayMs, uint32_t synIntervalMs,
                 uint32_t printMsPerLine);
  uint64_t FramesReceived() const { return frames_; }

  // ---- faults and power ----
  // State faults with no trigger (power-off, power-on, paper-out, paper-in) act at once.
  void AddFault(const TFault& fault);
  bool AddFault(std::string_view text, std::string* error = nullptr);
  void ClearFaults() { faults_.Clear(); }
  std::vector<TFault> Faults() const { return faults_.List(); }
  void PowerOff();  // drops unsent output; input is ignored until PowerOn
  void PowerOn();
  bool Powered() const { return powered_; }

  // ---- the printer behind the line ----
  TFiscalMachine& Fiscal() { return machine_; }
  const TFiscalMachine& Fiscal() const { return machine_; }
  // key=value lines: power, the fiscal machine's state, frames, faults, tape lines.
  std::string DescribeState() const;

 private:
  void OnFrame(const TBytes& body);
  // Executes the frame, or finds it to be the last one again: the reply to send.
  TBytes Reply(const TBytes& body, int code, uint32_t& printedLines);
  void SendReply(const TBytes& reply, int code, uint32_t printedLines);
  void ApplyStateFault(TFaultKind kind);
  bool Take(TFaultKind kind, int code, TFault& taken) {
    return !faults_.Empty() && faults_.Take(kind, code, frames_, taken);
  }
  void AfterAnswer();
  void Emit(uint8_t byte, uint32_t delayMs) { output_.push_back({byte, delayMs}); }
  void EmitFrame(const TBytes& body, uint32_t firstDelayMs, bool corruptChecksum);

  uint32_t ackDelayMs_, replyDelayMs_, synIntervalMs_, printMsPerLine_;
  TFiscalMachine machine_;
  TFrameParser parser_{256};
  std::deque<TOutput> output_;
  bool haveLast_ = false;
  TBytes lastBody_, lastReply_;
  TFaultSchedule faults_;
  uint64_t frames_ = 0;
  bool powered_ = true;
};

}  // namespace vp
