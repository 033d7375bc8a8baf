// The serial port as the link sees it: open once, set up once, read one byte at a time
// with the read time-out, write whole frames, close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kovra {

// Serial time-outs in milliseconds.
struct TTimeouts {
  uint32_t readInterval = 0;
  uint32_t readTotalPerByte = 0;
  uint32_t readTotalConstant = 0;
  uint32_t writeTotalPerByte = 0;
  uint32_t writeTotalConstant = 0;
};

class TSerialPort {
 public:
  virtual ~TSerialPort() = default;

  // 19200 baud, 8N1, binary, DTR raised, RTS low, no flow control. Failures are not reported:
  // a port that refuses its settings shows up later as a silent printer.
  virtual void ApplyLineSettings() = 0;
  virtual void ApplyTimeouts(const TTimeouts& timeouts) = 0;

  // Reads one byte. False on silence and on any failure, and then only after the read
  // time-out has passed, so that no retry loop above can spin the CPU.
  virtual bool ReadByte(uint8_t& byte) = 0;

  // Hands the whole frame to the operating system; the outcome is not examined.
  virtual void Write(const uint8_t* data, size_t count) = 0;

  // Appends to `out` every byte that has arrived and not been read yet (the port's own
  // read-ahead and the system's queue), without waiting. A port fed by a test script that has
  // no notion of bytes arriving on their own takes none.
  virtual void TakeWaiting(std::vector<uint8_t>& out) { (void)out; }

  // True once a read or a write has failed in a way no waiting mends: the device behind the
  // port is gone (unplugged, its pseudo-terminal closed). Silence is not that.
  virtual bool Gone() const { return false; }
};

// Opens a port by name for reading and writing, without sharing, existing devices only.
// Returns null when the port cannot be opened.
std::unique_ptr<TSerialPort> OpenSystemSerialPort(const std::string& name);

}  // namespace kovra
