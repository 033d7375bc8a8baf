/*
 * Builds what the benchmarks drive: a temporary folder, XML documents, and either an in-memory
 * printer or a vprinter process on a pty. Each rig first puts its folder and openPort hook into
 * the one environment of kovra::DeviceList(), then calls UFRInit on kDevice, so two rigs must not
 * live at once. The pty rig's hook wraps the system port in TTracedPort, which notes traffic and
 * times in the rig's trace for the benchmarks to read. Both destructors call UFRDone before
 * resetting the environment, because the hooks capture the rig.
 */
#include "Rig.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "device/Environment.h"
#include "platform/clock.h"

namespace bench {

// ---- folder ----

TTempDir::TTempDir() {
  // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, so pattern holds the
  // real folder name afterwards.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kovra-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error_code overload reports a failed removal without throwing out of the destructor; the
// folder then stays behind.
TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// ---- documents ----

std::string Params(const std::string& port, int logLevel) {
  std::string xml = "<Parameters><Parameter Name=\"LogLevel\" IntegerValue=\"";
  xml += std::to_string(logLevel) + "\"/><Parameter Name=\"Port\" StringValue=\"" + port;
  xml += "\"/><Parameter Name=\"PswReport\" IntegerValue=\"0\"/>";
  xml += "<Parameter Name=\"PswCashier0\" IntegerValue=\"0\"/></Parameters>";
  return xml;
}

// The running total has to follow every price and discount written, since the payments are derived
// from it. One item with both flags: 1000 - 25 - 100 = 875, so card is 437 and cash 438 + 500 =
// 938.
std::string ReceiptXml(int items, bool discounts, bool payments) {
  static const char* const kNames[] = {"Хліб житній",   "Молоко 2,5%", "Сир твердий",
                                       "Яблука Голден", "Кава мелена", "Ґудзики"};
  std::string xml =
      "<FiscalDocument DocType=\"Receipt\"><Header><Operator Name=\"Олена Коваль\"/></Header>"
      "<Receipt><Items>";
  int64_t total = 0;
  for (int i = 0; i < items; ++i) {
    const int price = 1000 + 37 * i;
    // Always a whole multiple of 1000, so the division below is exact: for i = 4, price 1148 and
    // quantity 2000 add 2296.
    const int quantity = 1000 * (1 + i % 3);
    total += static_cast<int64_t>(price) * (quantity / 1000);
    xml += "<Item Name=\"" + std::string(kNames[i % 6]) + " " + std::to_string(i + 1) +
           "\" PricePerOne=\"" + std::to_string(price) + "\" Quantity=\"" +
           std::to_string(quantity) + "\" Code=\"" + std::to_string(100 + i) +
           "\"><Taxes><Tax TaxRateIndex=\"" + std::to_string(i % 4) + "\"/></Taxes>";
    if (discounts && i % 5 == 0) {
      xml += "<Discounts><Discount Name=\"Акція\" Value=\"-25\"/></Discounts>";
      total -= 25;
    }
    xml += "</Item>";
  }
  xml += "</Items>";
  if (discounts) {
    xml += "<Discounts><Discount Name=\"Картка клієнта\" Value=\"-100\"/></Discounts>";
    total -= 100;
  }
  if (payments) {
    const int64_t card = total / 2;
    const int64_t cash = total - card + 500;  // five units of change
    xml += "<Payments><Payment TypeIndex=\"1\" Value=\"" + std::to_string(card) +
           "\"/><Payment TypeIndex=\"0\" Value=\"" + std::to_string(cash) + "\"/></Payments>";
  }
  xml += "</Receipt></FiscalDocument>";
  return xml;
}

std::string UnfiscalXml(int lines) {
  std::string xml = "<Unfiscal CutAfter=\"1\">";
  for (int i = 0; i < lines; ++i) {
    xml += "<TextLine Text=\"Рядок тексту номер " + std::to_string(i + 1) + "\"/>";
  }
  return xml + "</Unfiscal>";
}

// ---- trace ----

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Called after start-up so that its traffic stays out of the figures. The old time stamps remain,
// but the cleared flags keep them from being used.
void TTrace::Clear() {
  sent = received = frames = 0;
  gapsNs.clear();
  haveRead = haveWritten = false;
}

bool TTracedPort::ReadByte(uint8_t& byte) {
  if (!inner_->ReadByte(byte)) return false;
  ++trace_.received;
  trace_.lastReadNs = MonotonicNs();
  trace_.haveRead = true;
  return true;
}

void TTracedPort::Write(const uint8_t* data, size_t count) {
  // Taken before the inner write, so a gap runs from the last byte read to the start of the next
  // frame.
  const int64_t now = MonotonicNs();
  if (trace_.haveRead && trace_.recordGaps) {
    trace_.gapsNs.push_back(static_cast<uint32_t>(now - trace_.lastReadNs));
  }
  if (!trace_.haveWritten) trace_.firstWriteNs = now;
  trace_.haveWritten = true;
  // Two writes in a row thus record one gap, not two.
  trace_.haveRead = false;
  trace_.sent += count;
  ++trace_.frames;
  inner_->Write(data, count);
}

// ---- in memory ----

namespace {
// The printer keeps the recent part of its tape only: a long run must not grow it.
vp::TPrinterConfig MemoryPrinterConfig() {
  vp::TPrinterConfig config;
  config.tapeMaxLines = 200;
  return config;
}
}  // namespace

TMemoryRig::TMemoryRig(const TTempDir& dir, int logLevel) : printer_(MemoryPrinterConfig()) {
  kovra::TDeviceEnvironment& env = kovra::DeviceList().Environment();
  env.clock = &clock_;
  env.libraryPath = dir.LibraryPath();
  // Every opening gets a new port on the same printer and clock, so the printer's frame count
  // carries on across restarts.
  env.openPort = [this](const std::string&) -> std::unique_ptr<kovra::TSerialPort> {
    auto port = std::make_unique<vp::TMemoryPort>(printer_, clock_);
    port->SetInstant(true);
    port->SetRecording(false);
    return port;
  };
  params_ = Params("MEM", logLevel);
  initResult_ = Restart();
}

int32_t TMemoryRig::Restart() {
  const int32_t result = UFRInit(kDevice, params_.c_str(), nullptr, 0);
  // Looked up after every init, so device_ does not keep pointing at the instance UFRDone ended.
  device_ = kovra::FindDevice(kDevice);
  return result;
}

TMemoryRig::~TMemoryRig() {
  UFRDone(kDevice);
  kovra::DeviceList().ResetEnvironment();
}

// ---- vprinter ----

std::string& VPrinterPath() {
  static std::string path = KOVRA_VPRINTER_FILE;
  return path;
}

TVPrinterProcess::TVPrinterProcess(const std::vector<std::string>& args) {
  // No tape, state or socket: nothing but the line costs the printer time.
  std::string error;
  if (!process_.Start(VPrinterPath(), args, {.tape = false, .state = false, .control = false},
                      error)) {
    throw std::runtime_error("vprinter did not start: " + VPrinterPath() + ": " + error);
  }
}

TVPrinterProcess::~TVPrinterProcess() = default;

namespace {
// A baud of 0 leaves the option out, which is how the unpaced runs ask for a line without pacing.
std::vector<std::string> VPrinterArgs(uint32_t baud) {
  std::vector<std::string> args{"--date", "2024-01-15 09:00:00"};
  if (baud) {
    args.push_back("--baud");
    args.push_back(std::to_string(baud));
  }
  return args;
}
}  // namespace

TPtyRig::TPtyRig(const TTempDir& dir, int logLevel, uint32_t baud) : printer_(VPrinterArgs(baud)) {
  kovra::TDeviceEnvironment& env = kovra::DeviceList().Environment();
  env.libraryPath = dir.LibraryPath();
  env.openPort = [this](const std::string& name) -> std::unique_ptr<kovra::TSerialPort> {
    auto port = kovra::OpenSystemSerialPort(name);
    // A failed open is passed on as null; TTracedPort would dereference it.
    if (!port) return nullptr;
    return std::make_unique<TTracedPort>(std::move(port), trace_);
  };
  params_ = Params(printer_.Device(), logLevel);
  // Opened before the driver claims the line, and kept so that the pty's slave side stays open
  // between Done and Restart.
  holder_ = open(printer_.Device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  initResult_ = Restart();
}

int32_t TPtyRig::Restart() {
  return UFRInit(kDevice, params_.c_str(), nullptr, 0);
}

// With the exclusive flag still set, the open in the next Restart would fail with EBUSY for an
// ordinary user.
void TPtyRig::Done() {
  UFRDone(kDevice);
  // The driver asked for exclusive use of the line, which outlives it while we hold the pty.
  if (holder_ >= 0) ioctl(holder_, TIOCNXCL);
}

TPtyRig::~TPtyRig() {
  UFRDone(kDevice);
  kovra::DeviceList().ResetEnvironment();
  if (holder_ >= 0) close(holder_);
}

// ---- numbers ----

double Percentile(std::vector<uint32_t> values, double p) {
  if (values.empty()) return 0;
  // Nearest rank, counted from zero: for 10 values, p = 50 gives 5 - 1 = 4 and p = 99 gives 10 - 1
  // = 9. At p = 0 nothing is subtracted, which keeps the index from wrapping below zero.
  const size_t k = std::min(values.size() - 1,
                            static_cast<size_t>(std::ceil(p / 100.0 * values.size())) - (p > 0));
  // Reorders only this function's copy; the caller's samples keep their order.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// Counts all threads of this process but not the vprinter process; callers use the difference of
// two readings.
double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

}  // namespace bench
