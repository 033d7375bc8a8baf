// Sixteen device numbers on sixteen printers, documents interleaved from one host thread for
// a while: every document lands on its own printer's tape and in its own log, each log keeps
// every call (across its rotation), and the host's memory stays flat.
//
// KOVRA_MANY_PRINTERS_SECONDS sets the length of the run (default 20; scripts/many-printers
// runs it for minutes).
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/E2EHarness.h"
#include "support/LogLines.h"

#if defined(__SANITIZE_ADDRESS__)
#define KOVRA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVRA_ASAN 1
#endif
#endif
#ifdef KOVRA_ASAN
// From the sanitizer's allocator (not every compiler ships the header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kovra::e2e {
namespace {

constexpr int kPrinters = 16;
constexpr int kFirstNumber = 101;

// Resident memory of this process in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Heap bytes in use by this process (the driver's included). Resident memory says little
// under AddressSanitizer, which keeps freed blocks in quarantine; its allocator counts what
// is live.
long HeapInUseKiB() {
#ifdef KOVRA_ASAN
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
#endif
}

std::string Tag(int printer, char kind, int round) {
  return "P" + std::to_string(printer) + kind + std::to_string(round) + ".";
}

std::string SerialOf(int printer) {
  char serial[20];
  std::snprintf(serial, sizeof serial, "MANY-PRINTER-%06d", printer);
  return serial;
}

// Round r gives printer i a receipt, a non-fiscal line, a display text or a status request,
// by (r + i) mod 4; nothing is kept per call, so that the test's own memory stays flat too.
enum TKind { kReceipt, kText, kDisplay, kStatus };
TKind KindOf(int printer, int round) {
  return static_cast<TKind>((round + printer) % 4);
}

std::vector<int> RoundsOf(int printer, TKind kind, int rounds) {
  std::vector<int> out;
  for (int r = 0; r < rounds; ++r) {
    if (KindOf(printer, r) == kind) out.push_back(r);
  }
  return out;
}

struct TStation {
  std::unique_ptr<TVPrinter> printer;
  int number = 0;
};

TEST(ManyPrinters, SixteenPrintersInterleavedKeepDocumentsAndLogsApart) {
  const char* env = std::getenv("KOVRA_MANY_PRINTERS_SECONDS");
  const double seconds = env ? std::atof(env) : 20.0;
  std::vector<TStation> devices(kPrinters);
  for (int i = 0; i < kPrinters; ++i) {
    devices[i].printer =
        std::make_unique<TVPrinter>(std::vector<std::string>{"--serial", SerialOf(i)});
    devices[i].number = kFirstNumber + i;
  }
  TDriverCopy driver;
  for (TStation& d : devices) {
    ASSERT_EQ(driver.Init(d.number, TDriverCopy::Params(d.printer->Device()).c_str(), nullptr, 0),
              0);
  }

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  long rssWarm = -1, heapWarm = -1, heapPeak = 0;
  int round = 0;
  for (; elapsed() < seconds; ++round) {
    if (heapWarm < 0 && elapsed() >= seconds / 10) {
      heapWarm = HeapInUseKiB();
      rssWarm = ResidentKiB();
    }
    if (heapWarm >= 0) heapPeak = std::max(heapPeak, HeapInUseKiB());
    for (int i = 0; i < kPrinters; ++i) {
      TStation& d = devices[i];
      int32_t r = 0;
      switch (KindOf(i, round)) {
        case kReceipt: {
          const std::string xml =
              "<FiscalDocument DocType=\"Receipt\"><Header><Operator Name=\"C" + std::to_string(i) +
              "\"/></Header><Receipt><Items><Item Name=\"" + Tag(i, 'R', round) +
              "\" PricePerOne=\"100\" Quantity=\"1000\" Code=\"" + std::to_string(i + 1) +
              "\"/></Items><Payments><Payment TypeIndex=\"0\" Value=\"100\"/></Payments></Receipt>"
              "</FiscalDocument>";
          int32_t hostResult = 77;
          r = driver.FiscalDocument(d.number, xml.c_str(), 0, &hostResult);
          ASSERT_EQ(hostResult, 0);
          break;
        }
        case kText: {
          const std::string xml =
              "<Unfiscal><TextLine Text=\"" + Tag(i, 'U', round) + "\"/></Unfiscal>";
          r = driver.UnfiscalPrint(d.number, xml.c_str(), 0);
          break;
        }
        case kDisplay: {
          const std::string xml =
              "<Unfiscal><TextLine Text=\"" + Tag(i, 'D', round) + "\"/></Unfiscal>";
          r = driver.CustomerDisplay(d.number, xml.c_str(), 0);
          break;
        }
        case kStatus: {
          // The serial number the status record shows is this printer's.
          uint8_t record[96] = {};
          r = driver.GetStatus(d.number, record, 0);
          ASSERT_EQ(std::string(reinterpret_cast<char*>(record + 14), record[13]), SerialOf(i));
          break;
        }
      }
      ASSERT_EQ(r, 0) << "printer " << i << " round " << round << ": "
                      << driver.LastError(d.number).messageUtf8;
    }
  }
  const long heapEnd = HeapInUseKiB(), rssEnd = ResidentKiB();
  const double ran = elapsed();

  int rotatedLogs = 0;
  for (int i = 0; i < kPrinters; ++i) {
    SCOPED_TRACE("printer " + std::to_string(i));
    const TStation& d = devices[i];
    const std::vector<int> receipts = RoundsOf(i, kReceipt, round);
    // The tape holds this printer's documents and nobody else's.
    const std::string tape = d.printer->Tape();
    for (int r : receipts) ASSERT_NE(tape.find(Tag(i, 'R', r)), std::string::npos) << r;
    for (int r : RoundsOf(i, kText, round))
      ASSERT_NE(tape.find(Tag(i, 'U', r)), std::string::npos) << r;
    const std::string mark = "P" + std::to_string(i);
    for (size_t at = tape.find('P'); at != std::string::npos; at = tape.find('P', at + 1)) {
      const size_t end = tape.find_first_not_of("0123456789", at + 1);
      if (end == at + 1 || end == std::string::npos || (tape[end] != 'R' && tape[end] != 'U'))
        continue;
      ASSERT_EQ(tape.substr(at, end - at), mark) << "a document of another printer on this tape";
    }

    // Its log (with the generation rotated away, if any): its own port, its own items, and
    // every receipt since the oldest one it still holds, in order.
    const std::string oldLog =
        driver.Dir() + "/libkovrat5(" + std::to_string(d.number) + ").OLD.LOG";
    const bool rotated = std::filesystem::exists(oldLog);
    rotatedLogs += rotated;
    const std::string text = (rotated ? ReadFile(oldLog) : std::string()) + driver.Log(d.number);
    for (int j = 0; j < kPrinters; ++j) {
      if (j == i) continue;
      ASSERT_EQ(text.find("Port = " + devices[j].printer->Device() + "\r\n"), std::string::npos);
      ASSERT_EQ(text.find(" P" + std::to_string(j) + "R"), std::string::npos);
    }
    std::vector<int> logged;
    const std::string itemLine = "Line " + std::to_string(i + 1) + " P" + std::to_string(i) + "R";
    for (const std::string& line : reliability::LogLines(text)) {
      if (line.rfind(itemLine, 0) == 0) logged.push_back(std::atoi(line.c_str() + itemLine.size()));
    }
    ASSERT_FALSE(logged.empty());
    ASSERT_LE(logged.size(), receipts.size());
    const std::vector<int> tail(receipts.end() - static_cast<std::ptrdiff_t>(logged.size()),
                                receipts.end());
    EXPECT_EQ(logged, tail);
    if (!rotated) {
      EXPECT_EQ(logged, receipts);
      EXPECT_NE(text.find("Port = " + d.printer->Device() + "\r\n"), std::string::npos);
    }
  }

  const long growth = heapEnd - heapWarm;
  std::printf(
      "many printers: %d rounds in %.0f s, %d calls; heap in use %ld KiB after warm-up, "
      "%ld KiB peak, %ld KiB at the end; resident %ld KiB, then %ld KiB; %d of %d logs rotated\n",
      round, ran, round * kPrinters, heapWarm, heapPeak, heapEnd, rssWarm, rssEnd, rotatedLogs,
      kPrinters);
  RecordProperty("rounds", round);
  RecordProperty("heap_growth_kib", static_cast<int>(growth));
  // Flat: the log buffers keep their largest size and nothing else accumulates.
  EXPECT_LT(growth, 1024) << "KiB";
}

}  // namespace
}  // namespace kovra::e2e
