// What the benchmarks share: a private folder for the logs, the host's documents, a port
// that counts and times what crosses it, and the two printers: the virtual one in memory and
// vprinter on a pty.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/TDeviceList.h"
#include "kovrat5.h"
#include "link/Protocol.h"
#include "platform/port.h"
#include "vprinter/core/TVirtualPrinter.h"
#include "vprinter/launch/TVPrinterProcess.h"
#include "vprinter/memory/TMemoryPort.h"
#include "vprinter/memory/TVirtualClock.h"

namespace bench {

constexpr int32_t kDevice = 1;
constexpr double kLineBytesPerSecond = 19200.0 / 10.0;  // 8N1: ten bits a byte

// A fresh folder under $TMPDIR (or /tmp), removed with its files at the end.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Where the driver believes it lives: its logs go beside this path.
  std::string LibraryPath() const { return path_ + "/libkovrat5.so"; }
  std::string LogPath() const { return path_ + "/libkovrat5(1).LOG"; }
  std::string OldLogPath() const { return path_ + "/libkovrat5(1).OLD.LOG"; }
  std::string XmlLogPath() const { return path_ + "/libkovrat5(1)XML.LOG"; }

 private:
  std::string path_;
};

// ---- the host's documents ----
std::string Params(const std::string& port, int logLevel);
// A sale of `items` lines (Cyrillic names, several tax groups); with `discounts` every fifth
// item and the receipt get a discount; with `payments` it is paid by card and cash with
// change, otherwise the driver's closing payment closes it.
std::string ReceiptXml(int items, bool discounts, bool payments);
std::string UnfiscalXml(int lines);

// ---- what crosses the port ----
struct TTrace {
  uint64_t sent = 0;      // bytes handed to the port
  uint64_t received = 0;  // bytes the driver read
  uint64_t frames = 0;
  // Time from the byte read last to the next frame's write, within one operation.
  std::vector<uint32_t> gapsNs;
  bool recordGaps = true;
  bool haveRead = false;
  bool haveWritten = false;
  int64_t lastReadNs = 0;
  int64_t firstWriteNs = 0;  // of the current operation

  // A new operation starts: the time before its first frame is the host's, not a gap.
  void NewOperation() { haveRead = haveWritten = false; }
  void Clear();
};

int64_t MonotonicNs();

class TTracedPort final : public kovra::TSerialPort {
 public:
  TTracedPort(std::unique_ptr<kovra::TSerialPort> inner, TTrace& trace)
      : inner_(std::move(inner)), trace_(trace) {}
  void ApplyLineSettings() override { inner_->ApplyLineSettings(); }
  void ApplyTimeouts(const kovra::TTimeouts& t) override { inner_->ApplyTimeouts(t); }
  bool ReadByte(uint8_t& byte) override;
  void Write(const uint8_t* data, size_t count) override;
  void TakeWaiting(std::vector<uint8_t>& out) override { inner_->TakeWaiting(out); }

 private:
  std::unique_ptr<kovra::TSerialPort> inner_;
  TTrace& trace_;
};

// ---- the virtual printer in memory, instant, on a virtual clock ----
class TMemoryRig {
 public:
  // Builds device kDevice through UFRInit at the given log level, logs in `dir`.
  TMemoryRig(const TTempDir& dir, int logLevel);
  ~TMemoryRig();
  TMemoryRig(const TMemoryRig&) = delete;
  TMemoryRig& operator=(const TMemoryRig&) = delete;

  kovra::TDevice& Device() { return *device_; }
  vp::TVirtualPrinter& Printer() { return printer_; }
  int32_t InitResult() const { return initResult_; }
  // UFRInit again on the same printer; Done first leaves the old instance's end out.
  int32_t Restart();
  void Done() { UFRDone(kDevice); }

 private:
  std::string params_;
  vp::TVirtualPrinter printer_;
  vp::TVirtualClock clock_;
  kovra::TDevice* device_ = nullptr;
  int32_t initResult_ = -1;
};

// ---- vprinter on a pty, the driver on the system's port and clock ----
class TVPrinterProcess {
 public:
  // vprinter with these extra arguments; throws when it does not come up.
  explicit TVPrinterProcess(const std::vector<std::string>& args);
  ~TVPrinterProcess();
  TVPrinterProcess(const TVPrinterProcess&) = delete;
  TVPrinterProcess& operator=(const TVPrinterProcess&) = delete;
  const std::string& Device() const { return process_.Device(); }

 private:
  vp::TVPrinterProcess process_;
};

// The vprinter executable: --vprinter PATH on the command line, else the one built beside us.
std::string& VPrinterPath();

class TPtyRig {
 public:
  // Starts vprinter (paced at `baud`, 0 for none) and builds device kDevice on its pty.
  TPtyRig(const TTempDir& dir, int logLevel, uint32_t baud);
  ~TPtyRig();
  TPtyRig(const TPtyRig&) = delete;
  TPtyRig& operator=(const TPtyRig&) = delete;

  kovra::TDevice& Device() { return *kovra::FindDevice(kDevice); }
  TTrace& Trace() { return trace_; }
  // UFRInit again: a new instance opens the pty and starts the printer. Call Done first to
  // leave the old instance's end out of the measure.
  int32_t Restart();
  void Done();
  int32_t InitResult() const { return initResult_; }

 private:
  TVPrinterProcess printer_;
  // Our own descriptor of the pty keeps it open between two instances, so that vprinter
  // never sees the line drop (it looks for a returning host only every 50 ms).
  int holder_ = -1;
  TTrace trace_;
  std::string params_;
  int32_t initResult_ = -1;
};

// The p-th percentile (0..100) of the values, in the values' unit; 0 for none.
double Percentile(std::vector<uint32_t> values, double p);

// CPU time of this process in seconds.
double ProcessCpuSeconds();

}  // namespace bench
