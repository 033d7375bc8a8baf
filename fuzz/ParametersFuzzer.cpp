// Parameter XML through UFRInit: whatever the host passes, Init ends with 0, 1 or 302 and a
// message for the failure, the instance stays registered until UFRDone, and the options
// record tells the port it was given. The port is in memory and answers every command, so
// that start-up never waits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "UFRTypes.h"
#include "device/TDeviceList.h"
#include "link/Protocol.h"

namespace kovra::fuzz {
namespace {

// Answers every frame with ACK and a reply to its command: no condition, no error, a shift
// open, on-line mode, a serial number.
class TAnsweringPort final : public TSerialPort {
 public:
  explicit TAnsweringPort(TFuzzClock& clock) : clock_(clock) {}
  void ApplyLineSettings() override {}
  void ApplyTimeouts(const TTimeouts&) override {}
  bool ReadByte(uint8_t& byte) override {
    if (next_ >= pending_.size()) {
      clock_.Advance(910);
      return false;
    }
    byte = pending_[next_++];
    return true;
  }
  void Write(const uint8_t* data, size_t count) override {
    pending_.assign({Ctl::ACK, Ctl::DLE, Ctl::STX});
    next_ = 0;
    const uint8_t code = count > 3 ? data[3] : 0;
    uint8_t body[32] = {'A', code, 0, 0, 0x30, 0x00, 0x40};
    std::memcpy(body + 7, "KV00000000000000042", 19);
    body[31] = Checksum(body, 31);
    for (uint8_t b : body) {
      pending_.push_back(b);
      if (b == Ctl::DLE) pending_.push_back(b);
    }
    pending_.insert(pending_.end(), {Ctl::DLE, Ctl::ETX});
  }

 private:
  TFuzzClock& clock_;
  std::vector<uint8_t> pending_;
  size_t next_ = 0;
};

}  // namespace
}  // namespace kovra::fuzz

using namespace kovra;
using namespace kovra::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzClock clock;
  TDeviceEnvironment& env = DeviceList().Environment();
  env.clock = &clock;
  env.libraryPath = LogFolder() + "/KOVRAT5.so";
  std::string openedName;
  bool opened = false;
  // "Undefined" is what a Port without StringValue is called: let that one fail to open.
  env.openPort = [&](const std::string& name) -> std::unique_ptr<TSerialPort> {
    openedName = name;
    opened = true;
    if (name == "Undefined") return nullptr;
    return std::make_unique<TAnsweringPort>(clock);
  };

  const std::string text(reinterpret_cast<const char*>(data), size);
  const int32_t r = UFRInit(1, text.c_str(), nullptr, 0);
  KOVRA_FUZZ_CHECK(r == Res::kOk || r == Res::kPortNotOpened || r == Res::kBadParameters);
  KOVRA_FUZZ_CHECK(opened == (r != Res::kBadParameters));

  uint8_t record[264];
  std::memset(record, 0xCC, sizeof record);
  UFRGetLastLogicError(1, record);
  int32_t code = 0;
  std::memcpy(&code, record + kLastErrorCode, 4);
  KOVRA_FUZZ_CHECK(code == r);
  // A failure always comes with its message.
  if (r != Res::kOk) KOVRA_FUZZ_CHECK(record[kLastErrorText] > 0);

  uint8_t options[8], name[256], version[256], port[256];
  port[0] = 0xEE;
  KOVRA_FUZZ_CHECK(UFRGetOptions(1, options, name, 255, version, 255, port, 255) == Res::kOk);
  const std::string portName(reinterpret_cast<char*>(port + 1), port[0]);
  if (opened) KOVRA_FUZZ_CHECK(portName == openedName.substr(0, 255));

  UFRDone(1);
  KOVRA_FUZZ_CHECK(UFRGetStatus(1, record, 0) == Res::kNoDevice);
  return 0;
}
