// The driver's serial port connected in-process to a virtual printer, on virtual time.
// Write hands the frame to the printer; ReadByte gives the printer's next byte when it is
// ready within the read time-out and moves the clock to that moment, or moves the clock by
// the whole time-out and reports silence, keeping the byte for later.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/port.h"
#include "vprinter/core/Framing.h"
#include "vprinter/core/TVirtualPrinter.h"
#include "vprinter/memory/TVirtualClock.h"

namespace vp {

class TMemoryPort : public kovra::TSerialPort {
 public:
  static constexpr uint32_t kDefaultReadTimeoutMs = 910;

  // With followClock the printer's own clock runs with the virtual clock while the port
  // lives (a 24-hour shift expires after 24 virtual hours).
  TMemoryPort(TVirtualPrinter& printer, TVirtualClock& clock, bool followClock = true);
  ~TMemoryPort() override;
  TMemoryPort(const TMemoryPort&) = delete;
  TMemoryPort& operator=(const TMemoryPort&) = delete;

  // kovra::TSerialPort
  void ApplyLineSettings() override { lineSettingsApplied_ = true; }
  // One byte's time-out: readTotalConstant + readTotalPerByte.
  void ApplyTimeouts(const kovra::TTimeouts& timeouts) override;
  bool ReadByte(uint8_t& byte) override;
  void Write(const uint8_t* data, size_t count) override;
  // The bytes due by now on the virtual clock.
  void TakeWaiting(std::vector<uint8_t>& out) override;

  // No delays at all: every byte is there at once (benchmarks). Silence still costs the
  // time-out on the virtual clock, which is free.
  void SetInstant(bool instant) { instant_ = instant; }
  bool Instant() const { return instant_; }
  uint32_t ReadTimeoutMs() const { return readTimeoutMs_; }
  bool LineSettingsApplied() const { return lineSettingsApplied_; }
  const kovra::TTimeouts& Timeouts() const { return timeouts_; }

  // ---- what went over the wire ----
  const TBytes& Sent() const { return sent_; }                   // host to printer, all bytes
  const std::vector<TBytes>& Writes() const { return writes_; }  // one entry per Write
  std::vector<TBytes> SentBodies() const { return DecodeFrames(sent_); }  // frame bodies
  std::vector<uint8_t> SentCommands() const;            // command code of every frame, in order
  const TBytes& Received() const { return received_; }  // bytes the host read
  uint32_t SilentReads() const { return silentReads_; }
  size_t Pending() const { return pending_.size() + printer_.PendingOutput(); }
  void ClearRecords();
  // Off: nothing is recorded, for long runs that never look at the wire.
  void SetRecording(bool on) { recording_ = on; }

 private:
  struct TTimed {
    uint8_t byte;
    uint64_t readyAt;  // virtual milliseconds
  };
  void Collect();

  TVirtualPrinter& printer_;
  TVirtualClock& clock_;
  bool followClock_;
  bool instant_ = false;
  bool recording_ = true;
  bool lineSettingsApplied_ = false;
  kovra::TTimeouts timeouts_;
  uint32_t readTimeoutMs_ = kDefaultReadTimeoutMs;
  std::deque<TTimed> pending_;
  uint64_t lastReadyAt_ = 0;
  TBytes sent_;
  std::vector<TBytes> writes_;
  TBytes received_;
  uint32_t silentReads_ = 0;
};

}  // namespace vp
