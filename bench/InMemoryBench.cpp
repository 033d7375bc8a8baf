// Group 1: the driver's own cost, with the printer in the same thread and answering at once.
#include <benchmark/benchmark.h>

#include "Benchmarks.h"
#include "Rig.h"

namespace bench {

namespace {

// Between flushes the level-2 log grows in memory; a host's operation would flush it.
constexpr int64_t kFlushEvery = 1024;

// One status request through the link: build, frame, exchange, judge. The log lines go to
// memory and the buffer is written out every kFlushEvery exchanges.
void StatusExchange(benchmark::State& state) {
  TTempDir dir;
  TMemoryRig rig(dir, static_cast<int>(state.range(0)));
  if (rig.InitResult() != 0) return state.SkipWithError("UFRInit failed");
  kovra::TSession& session = rig.Device().Session();
  const uint64_t before = rig.Printer().FramesReceived();
  int64_t n = 0;
  for (auto _ : state) {
    if (session.Execute(session.BeginCommand(kovra::Cmd::kStatus)) != 0) {
      return state.SkipWithError("status exchange failed");
    }
    if (++n % kFlushEvery == 0) session.Log().FlushLog();
  }
  state.counters["exchanges"] =
      benchmark::Counter(static_cast<double>(rig.Printer().FramesReceived() - before),
                         benchmark::Counter::kAvgIterations);
}

// UFRGetStatus as a host calls it: the export, its log lines, one exchange, one flush.
void HostGetStatus(benchmark::State& state) {
  TTempDir dir;
  TMemoryRig rig(dir, static_cast<int>(state.range(0)));
  if (rig.InitResult() != 0) return state.SkipWithError("UFRInit failed");
  uint8_t record[256] = {};
  const uint64_t before = rig.Printer().FramesReceived();
  for (auto _ : state) {
    if (UFRGetStatus(kDevice, record, 0) != 0) return state.SkipWithError("UFRGetStatus failed");
  }
  state.counters["exchanges"] =
      benchmark::Counter(static_cast<double>(rig.Printer().FramesReceived() - before),
                         benchmark::Counter::kAvgIterations);
}

// A 100-item sale with discounts and payments, through UFRFiscalDocument.
void Receipt(benchmark::State& state) {
  TTempDir dir;
  TMemoryRig rig(dir, static_cast<int>(state.range(0)));
  if (rig.InitResult() != 0) return state.SkipWithError("UFRInit failed");
  const std::string xml = ReceiptXml(static_cast<int>(state.range(1)), true, true);
  const uint64_t before = rig.Printer().FramesReceived();
  for (auto _ : state) {
    int32_t result = 0;
    if (UFRFiscalDocument(kDevice, xml.c_str(), 0, &result) != 0) {
      return state.SkipWithError("receipt failed");
    }
  }
  state.counters["exchanges"] =
      benchmark::Counter(static_cast<double>(rig.Printer().FramesReceived() - before),
                         benchmark::Counter::kAvgIterations);
}

// UFRInit of a new instance: its parameters, the message table, the port and the printer's
// start-up (four exchanges), and its log flush.
void Startup(benchmark::State& state) {
  TTempDir dir;
  TMemoryRig rig(dir, static_cast<int>(state.range(0)));
  if (rig.InitResult() != 0) return state.SkipWithError("UFRInit failed");
  const uint64_t before = rig.Printer().FramesReceived();
  for (auto _ : state) {
    state.PauseTiming();
    rig.Done();
    state.ResumeTiming();
    if (rig.Restart() != 0) return state.SkipWithError("UFRInit failed");
  }
  state.counters["exchanges"] =
      benchmark::Counter(static_cast<double>(rig.Printer().FramesReceived() - before),
                         benchmark::Counter::kAvgIterations);
}

// The in-memory port and the virtual printer alone answering a status frame: the part of
// every figure above that is not the driver.
void PrinterAlone(benchmark::State& state) {
  vp::TPrinterConfig config;
  config.tapeMaxLines = 200;
  vp::TVirtualPrinter printer(config);
  vp::TVirtualClock clock;
  vp::TMemoryPort port(printer, clock);
  port.SetInstant(true);
  port.SetRecording(false);
  uint8_t letter = 'A';
  for (auto _ : state) {
    // A fresh letter each time, as the driver sends it: the printer answers a repeat from memory.
    const vp::TBytes frame = vp::Frame(vp::MakeBody(letter, 0));
    letter = letter == 'Z' ? 'A' : letter + 1;
    port.Write(frame.data(), frame.size());
    uint8_t b;
    while (port.Pending() > 0 && port.ReadByte(b)) {
    }
  }
  state.counters["exchanges"] = benchmark::Counter(static_cast<double>(printer.FramesReceived()),
                                                   benchmark::Counter::kAvgIterations);
}

}  // namespace

void RegisterInMemory(const TBenchOptions& options) {
  const double minTime = options.smoke ? 0.01 : 1.0;
  for (int level : {-1, 1, 2}) {
    benchmark::RegisterBenchmark("memory/status_exchange", StatusExchange)
        ->ArgName("log")
        ->Arg(level)
        ->MinTime(minTime);
  }
  for (int level : {-1, 1, 2}) {
    benchmark::RegisterBenchmark("memory/UFRGetStatus", HostGetStatus)
        ->ArgNames({"log"})
        ->Arg(level)
        ->MinTime(minTime);
  }
  benchmark::RegisterBenchmark("memory/receipt", Receipt)
      ->ArgNames({"log", "items"})
      ->Args({2, 100})
      ->MinTime(minTime)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("memory/startup", Startup)
      ->ArgName("log")
      ->Arg(2)
      ->MinTime(minTime)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("memory/printer_alone", PrinterAlone)->MinTime(minTime);
}

}  // namespace bench
