// Arbitrary bytes from the printer: the input is what the printer sends, byte by byte, while
// the device runs a few operations chosen by the input's last bytes. Whatever arrives, every
// exchange must end with a result of its table, every frame the device sends must be a
// well-formed packet, and the host's records must only be written where they may be.
//
// Input: the printer's bytes from the front; FE FE is one byte FE, FE followed by any other
// byte is one read time-out (silence). The operations are taken from the back, one byte each;
// each op byte modulo 9 picks the operation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Boundary.h"
#include "FuzzSupport.h"
#include "device/Results.h"
#include "device/TDevice.h"
#include "documents/Documents.h"
#include "link/Protocol.h"
#include "text/Common.h"

namespace kovra::fuzz {
namespace {

class TInput {
 public:
  TInput(const uint8_t* data, size_t size) : data_(data), front_(0), back_(size) {}
  bool Empty() const { return front_ >= back_; }
  // The next byte the printer sends; false for silence (also once the input is used up).
  bool PrinterByte(uint8_t& byte) {
    if (Empty()) return false;
    const uint8_t b = data_[front_++];
    if (b != 0xFE) {
      byte = b;
      return true;
    }
    if (Empty()) return false;
    if (data_[front_++] != 0xFE) return false;
    byte = 0xFE;
    return true;
  }
  uint8_t Operation() { return Empty() ? 0 : data_[--back_]; }

 private:
  const uint8_t* data_;
  size_t front_;
  size_t back_;
};

// A frame as the device must build it: DLE STX, a body whose sum is 0 with every DLE
// doubled, DLE ETX, nothing else.
bool WellFormedFrame(const uint8_t* f, size_t n) {
  if (n < 7 || f[0] != Ctl::DLE || f[1] != Ctl::STX || f[n - 2] != Ctl::DLE || f[n - 1] != Ctl::ETX)
    return false;
  std::vector<uint8_t> body;
  for (size_t i = 2; i < n - 2; ++i) {
    if (f[i] == Ctl::DLE) {
      if (i + 1 >= n - 2 || f[i + 1] != Ctl::DLE) return false;
      ++i;
    }
    body.push_back(f[i]);
  }
  uint8_t sum = 0;
  for (uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
  return sum == 0 && body.size() >= 3 && body[0] >= 'A' && body[0] <= 'Z';
}

class TFeedPort final : public TSerialPort {
 public:
  TFeedPort(TInput& input, TFuzzClock& clock) : input_(input), clock_(clock) {}
  void ApplyLineSettings() override {}
  void ApplyTimeouts(const TTimeouts& t) override {
    timeoutMs_ = t.readTotalConstant + t.readTotalPerByte;
  }
  bool ReadByte(uint8_t& byte) override {
    if (input_.PrinterByte(byte)) {
      clock_.Advance(1);
      return true;
    }
    clock_.Advance(timeoutMs_);
    return false;
  }
  void Write(const uint8_t* data, size_t count) override {
    KOVRA_FUZZ_CHECK(WellFormedFrame(data, count));
    // The longest body is 69 bytes: 4 + 2 * 69 on the wire at most.
    KOVRA_FUZZ_CHECK(count <= 142);
  }

 private:
  TInput& input_;
  TFuzzClock& clock_;
  uint32_t timeoutMs_ = 910;
};

const char kReceipt[] =
    "<FiscalDocument DocType=\"Receipt\"><Header><Operator Name=\"Ivanova\"/></Header>"
    "<Receipt><Items>"
    "<Item Name=\"Milk\" PricePerOne=\"1250\" Quantity=\"1000\" Code=\"17\">"
    "<Taxes><Tax TaxRateIndex=\"1\"/></Taxes>"
    "<Discounts><Discount Name=\"Card\" Value=\"-150\"/></Discounts></Item>"
    "<Item Name=\"Bread\" PricePerOne=\"900\" Quantity=\"2000\" Code=\"3\"/>"
    "</Items><Discounts><Discount Name=\"Round\" Value=\"-5\"/></Discounts>"
    "<Payments><Payment TypeIndex=\"0\" Value=\"1000\"/><Payment TypeIndex=\"1\" Value=\"2000\"/>"
    "</Payments></Receipt></FiscalDocument>";
const char kCash[] =
    "<FiscalDocument DocType=\"CashInOut\"><Payment Value=\"5000\"/><Payment Value=\"-700\"/>"
    "</FiscalDocument>";
const char kZReport[] =
    "<FiscalDocument DocType=\"Report\"><Report ReportType=\"Z\"/></FiscalDocument>";
const char kUnfiscal[] =
    "<Unfiscal CutAfter=\"1\"><TextLine Text=\"one\"/><TextLine Text=\"two\"/><Drawer/></Unfiscal>";
const char kDisplay[] = "<Unfiscal><TextLine Text=\"Total\"/><TextLine Text=\"12.50\"/></Unfiscal>";

// Start-up waits for the printer without end; the host's dialog function ends the wait
// here once the printer's bytes are used up, by throwing through the driver.
struct TStopWaiting {};
TInput* gInput = nullptr;

int32_t KOVRA_STDCALL Dialog(uintptr_t, int32_t, int32_t, int32_t, void* record) {
  const auto* r = static_cast<const uint8_t*>(record);
  uint32_t size = 0;
  std::memcpy(&size, r, 4);
  KOVRA_FUZZ_CHECK(size == 524 && r[516] == 1 && r[518] == 4 && r[519] == 0);
  if (gInput->Empty()) throw TStopWaiting{};
  return 0;
}

bool IsExecuteResult(int32_t r) {
  return r == Res::kOk || r == Res::kNoReply || r == Res::kPrinterReports;
}

void CheckLastError(TDevice& device, int32_t result) {
  if (result != Res::kOk) KOVRA_FUZZ_CHECK(device.LastError().Code() == result);
  const int32_t replySize = device.Session().Reply().Size();
  KOVRA_FUZZ_CHECK(replySize >= 0 && replySize <= 256);
}

constexpr char kParameters[] =
    "<Parameters><Parameter Name=\"LogLevel\" IntegerValue=\"2\"/>"
    "<Parameter Name=\"Port\" StringValue=\"feed\"/></Parameters>";

}  // namespace
}  // namespace kovra::fuzz

using namespace kovra;
using namespace kovra::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzClock clock;
  TInput input(data, size);
  TDeviceEnvironment env;
  env.clock = &clock;
  env.libraryPath = LogFolder() + "/KOVRAT5.so";
  env.openPort = [&](const std::string&) -> std::unique_ptr<TSerialPort> {
    return std::make_unique<TFeedPort>(input, clock);
  };

  TDevice device(1, env);
  device.ReadParameters(kParameters, &Dialog);
  KOVRA_FUZZ_CHECK(device.OpenPort() == Res::kOk);
  TSession& session = device.Session();
  TSession* boundary = &session;
  gInput = &input;

  for (int step = 0; step < 24 && !input.Empty(); ++step) {
    const uint8_t op = input.Operation();
    int32_t r = 0;
    switch (op % 9) {
      case 0:
        r = session.Execute(session.BeginCommand(static_cast<uint8_t>(op >> 3)));
        KOVRA_FUZZ_CHECK(IsExecuteResult(r));
        break;
      case 1: {
        const TLinkOutcome o = session.Transmit(session.BeginCommand(Cmd::kOnlineMode));
        KOVRA_FUZZ_CHECK(o == TLinkOutcome::Replied || o == TLinkOutcome::NotTaken ||
                         o == TLinkOutcome::NoGoodReply);
        break;
      }
      case 2: {
        // Only the shift state, the serial number and the drawer cash may be written.
        uint8_t record[96];
        std::memset(record, 0xA5, sizeof record);
        r = device.GetStatus(record, (op & 0x80) ? 0x8000u : 0u);
        KOVRA_FUZZ_CHECK(IsExecuteResult(r));
        for (size_t i = 0; i < sizeof record; ++i) {
          const bool writable = i == 12 || (i >= 13 && i < 49) || (i >= 67 && i < 75);
          if (!writable) KOVRA_FUZZ_CHECK(record[i] == 0xA5);
        }
        break;
      }
      case 3:
        r = ClosePendingDocuments(session);
        KOVRA_FUZZ_CHECK(IsExecuteResult(r));
        break;
      case 4: {
        int32_t hostResult = 77;
        const char* doc = (op & 0x10) ? kCash : (op & 0x20) ? kZReport : kReceipt;
        r = Guarded(boundary, kOperationFailure,
                    [&] { return device.FiscalDocument(doc, &hostResult); });
        KOVRA_FUZZ_CHECK(hostResult == 0);
        KOVRA_FUZZ_CHECK(IsExecuteResult(r));
        break;
      }
      case 5:
        r = Guarded(boundary, kOperationFailure, [&] { return device.UnfiscalPrint(kUnfiscal); });
        KOVRA_FUZZ_CHECK(IsExecuteResult(r));
        break;
      case 6:
        r = Guarded(boundary, kOperationFailure, [&] { return device.CustomerDisplay(kDisplay); });
        KOVRA_FUZZ_CHECK(IsExecuteResult(r));
        break;
      case 7: {
        // The reply readers over whatever the last reply left.
        uint8_t serial[19];
        const TReply& reply = session.Reply();
        reply.ReplyBytes(serial, 2, sizeof serial);
        (void)reply.ReplyInt40(0);
        (void)reply.ReplyInt32(4);
        (void)DescribeStatus(reply, session.Messages());
        (void)PrinterTextToCp1251(std::string_view(reinterpret_cast<char*>(serial), 19));
        break;
      }
      case 8: try { device.Startup();
        } catch (const TStopWaiting&) {
        }
        break;
    }
    CheckLastError(device, r);
    device.FlushLog();
  }
  return 0;
}
