// Groups 4 and 5, each in a process of its own: the memory figures need a fresh process, the
// system-call figures run under strace.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "Benchmarks.h"
#include "Rig.h"

namespace bench {

namespace {

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

long PeakRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// The bytes one operation added to the text log, read off the file (a rotation moves it to
// the old name right after the write).
class TLogMeter {
 public:
  explicit TLogMeter(const TTempDir& dir) : dir_(dir) {}
  template <class F>
  int32_t Run(F&& operation) {
    const int64_t before = std::max<int64_t>(0, FileSize(dir_.LogPath()));
    const int32_t result = operation();
    const int64_t after = FileSize(dir_.LogPath());
    int64_t written = after >= before ? after - before : FileSize(dir_.OldLogPath()) - before;
    if (before == 0 && written >= 3) written -= 3;  // the byte-order mark of a new file
    largest_ = std::max(largest_, written);
    return result;
  }
  int64_t Largest() const { return largest_; }

 private:
  const TTempDir& dir_;
  int64_t largest_ = 0;
};

void Marker(const std::string& text) {
  // A write that fails at once: strace shows its text, the driver sees nothing.
  const ssize_t r = write(-1, text.data(), text.size());
  (void)r;
}

}  // namespace

int RunMemory(int first, int total) {
  TTempDir dir;
  TLogMeter meter(dir);
  int32_t init = -1;
  // Built inside the meter, so that start-up's own log counts as an operation too.
  TMemoryRig* rigPtr = nullptr;
  meter.Run([&] {
    rigPtr = new TMemoryRig(dir, 2);
    init = rigPtr->InitResult();
    return init;
  });
  std::unique_ptr<TMemoryRig> rig(rigPtr);
  if (init != 0) {
    std::fprintf(stderr, "memory: UFRInit failed (%d)\n", init);
    return 1;
  }
  const std::string xml = ReceiptXml(10, true, true);
  long peakFirst = 0;
  int32_t capacityFirst = 0;
  const int64_t t0 = MonotonicNs();
  for (int i = 1; i <= total; ++i) {
    int32_t ignored = 0;
    const int32_t r =
        meter.Run([&] { return UFRFiscalDocument(kDevice, xml.c_str(), 0, &ignored); });
    if (r != 0) {
      std::fprintf(stderr, "memory: receipt %d failed (%d)\n", i, r);
      return 1;
    }
    if (i == first) {
      peakFirst = PeakRssKiB();
      capacityFirst = rig->Device().Log().Capacity();
    }
  }
  const double seconds = (MonotonicNs() - t0) / 1e9;
  std::printf(
      "{\"receipts_first\": %d, \"receipts_total\": %d, \"items_per_receipt\": 10,"
      " \"peak_rss_first_kib\": %ld, \"peak_rss_total_kib\": %ld,"
      " \"log_capacity_first\": %d, \"log_capacity\": %d, \"largest_operation_log\": %lld,"
      " \"seconds\": %.3f}\n",
      first, total, peakFirst, PeakRssKiB(), capacityFirst, rig->Device().Log().Capacity(),
      static_cast<long long>(meter.Largest()), seconds);
  return 0;
}

int RunSyscalls(int repeats) {
  TTempDir dir;
  TMemoryRig rig(dir, 2);
  if (rig.InitResult() != 0) {
    std::fprintf(stderr, "syscalls: UFRInit failed\n");
    return 1;
  }
  const std::string receipt = ReceiptXml(50, true, true);
  const std::string text = UnfiscalXml(10);
  uint8_t record[256] = {};
  struct TKind {
    const char* name;
    std::function<int32_t()> run;
  };
  const TKind kinds[] = {
      {"receipt",
       [&] {
         int32_t r = 0;
         return UFRFiscalDocument(kDevice, receipt.c_str(), 0, &r);
       }},
      {"status", [&] { return UFRGetStatus(kDevice, record, 0); }},
      {"unfiscal", [&] { return UFRUnfiscalPrint(kDevice, text.c_str(), 0); }},
  };
  // Once each unmarked first: buffers reach their size and the files exist.
  for (const TKind& k : kinds) {
    if (k.run() != 0) {
      std::fprintf(stderr, "syscalls: %s failed\n", k.name);
      return 1;
    }
  }
  for (const TKind& k : kinds) {
    for (int i = 0; i < repeats; ++i) {
      Marker(std::string("kovra-bench begin ") + k.name);
      const uint64_t framesBefore = rig.Printer().FramesReceived();
      const int32_t r = k.run();
      // The exchanges it made: the log may append at most once for each, and once at its end.
      Marker(std::string("kovra-bench end ") + k.name + " " +
             std::to_string(rig.Printer().FramesReceived() - framesBefore));
      if (r != 0) {
        std::fprintf(stderr, "syscalls: %s failed\n", k.name);
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace bench
