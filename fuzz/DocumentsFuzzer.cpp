// Host documents through the exports against the virtual printer in memory: fiscal
// documents, non-fiscal text and display text, several to one instance, with the printer in
// a state the input chooses. Whatever the text, each call returns a result of its table with
// the message behind it, the host's result integer stays 0, and after a fiscal document
// reported as done no receipt is left open on the printer.
//
// Input: one byte of printer state, then documents separated by NUL bytes, each led by one
// byte that picks the export: U non-fiscal text, D display, f a fiscal document with a null
// result pointer, anything else a fiscal document.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "UFRTypes.h"
#include "device/TDeviceList.h"
#include "vprinter/core/TVirtualPrinter.h"
#include "vprinter/memory/TMemoryPort.h"
#include "vprinter/memory/TVirtualClock.h"

namespace kovra::fuzz {
namespace {

constexpr int kMaxDocuments = 4;

int32_t LastErrorCode(int32_t number) {
  uint8_t record[264];
  UFRGetLastLogicError(number, record);
  int32_t code = 0;
  std::memcpy(&code, record + kLastErrorCode, 4);
  return code;
}

bool IsDocumentResult(int32_t r) {
  return r == Res::kOk || r == Res::kNoReply || r == Res::kPrinterReports || r == Res::kBadDocument;
}

}  // namespace
}  // namespace kovra::fuzz

using namespace kovra;
using namespace kovra::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t setup = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  vp::TPrinterConfig config;
  config.onlineMode = (setup & 0x04) == 0;
  config.displayConnected = (setup & 0x08) == 0;
  config.tapeMaxLines = 200;
  vp::TVirtualPrinter printer(config);
  if (setup & 0x01) printer.Fiscal().OpenReceipt(vp::TReceiptKind::Sale);
  if (setup & 0x02) printer.Fiscal().OpenNonFiscal();
  vp::TVirtualClock clock;

  TDeviceEnvironment& env = DeviceList().Environment();
  env.clock = &clock;
  env.libraryPath = LogFolder() + "/KOVRAT5.so";
  env.openPort = [&](const std::string&) -> std::unique_ptr<TSerialPort> {
    return std::make_unique<vp::TMemoryPort>(printer, clock);
  };

  static const char* const kLevels[4] = {"2", "3", "1", "-1"};
  const std::string params =
      std::string("<Parameters><Parameter Name=\"LogLevel\" IntegerValue=\"") +
      kLevels[(setup >> 5) & 3] +
      "\"/><Parameter Name=\"Port\" StringValue=\"memory\"/></Parameters>";
  KOVRA_FUZZ_CHECK(UFRInit(1, params.c_str(), nullptr, 0) == Res::kOk);
  // Paper runs out only after start-up, which would otherwise wait for it for ever.
  if (setup & 0x10) printer.Fiscal().SetPaperOut(true);

  for (int n = 0; n < kMaxDocuments && !rest.empty(); ++n) {
    const size_t end = rest.find('\0');
    const std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (piece.empty()) continue;
    const char which = piece[0];
    const std::string text(piece.substr(1));
    const bool fiscal = which != 'U' && which != 'D';
    int32_t r = 0;
    if (which == 'U') {
      r = UFRUnfiscalPrint(1, text.c_str(), 0);
    } else if (which == 'D') {
      r = UFRCustomerDisplay(1, text.c_str(), 0);
    } else {
      int32_t hostResult = 77;
      r = UFRFiscalDocument(1, text.c_str(), 0, which == 'f' ? nullptr : &hostResult);
      if (which != 'f') KOVRA_FUZZ_CHECK(hostResult == 0);
    }
    KOVRA_FUZZ_CHECK(IsDocumentResult(r));
    if (r != Res::kOk) KOVRA_FUZZ_CHECK(LastErrorCode(1) == r);
    // Every fiscal document starts by annulling what was left open, and a receipt ends
    // closed or with a failure: after success no receipt is open on the printer.
    if (fiscal && r == Res::kOk) KOVRA_FUZZ_CHECK(!printer.Fiscal().ReceiptOpen());
  }

  uint8_t status[96];
  const int32_t s = UFRGetStatus(1, status, 0x8000);
  KOVRA_FUZZ_CHECK(s == Res::kOk || s == Res::kPrinterReports);
  UFRDone(1);
  return 0;
}
