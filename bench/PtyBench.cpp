// Groups 2 and 3: the driver on the system's serial port code and clock, vprinter on a pty.
// Unpaced, the pty is as fast as the kernel: what is left is the driver's own turnaround.
// Paced at 19200 baud, the wire's time is the floor and the driver may only add to it.
#include <benchmark/benchmark.h>

#include "Benchmarks.h"
#include "Rig.h"

namespace bench {

namespace {

constexpr int64_t kFlushEvery = 1024;

void GapCounters(benchmark::State& state, const TTrace& trace) {
  state.counters["gap_p50_us"] = Percentile(trace.gapsNs, 50) / 1000.0;
  state.counters["gap_p99_us"] = Percentile(trace.gapsNs, 99) / 1000.0;
  state.counters["gaps"] = static_cast<double>(trace.gapsNs.size());
}

// Status requests through the link, back to back.
void PtyStatusExchange(benchmark::State& state) {
  TTempDir dir;
  TPtyRig rig(dir, static_cast<int>(state.range(0)), 0);
  if (rig.InitResult() != 0) return state.SkipWithError("UFRInit failed");
  kovra::TSession& session = rig.Device().Session();
  TTrace& trace = rig.Trace();
  trace.Clear();
  int64_t n = 0;
  for (auto _ : state) {
    if (session.Execute(session.BeginCommand(kovra::Cmd::kStatus)) != 0) {
      return state.SkipWithError("status exchange failed");
    }
    if (++n % kFlushEvery == 0) {
      session.Log().FlushLog();
      trace.NewOperation();
    }
  }
  state.counters["exchanges"] =
      benchmark::Counter(static_cast<double>(trace.frames), benchmark::Counter::kAvgIterations);
  GapCounters(state, trace);
}

// UFRGetStatus as a host calls it, each call with its own log flush.
void PtyGetStatus(benchmark::State& state) {
  TTempDir dir;
  TPtyRig rig(dir, static_cast<int>(state.range(0)), 0);
  if (rig.InitResult() != 0) return state.SkipWithError("UFRInit failed");
  TTrace& trace = rig.Trace();
  trace.Clear();
  uint8_t record[256] = {};
  for (auto _ : state) {
    trace.NewOperation();
    if (UFRGetStatus(kDevice, record, 0) != 0) return state.SkipWithError("UFRGetStatus failed");
  }
  state.counters["exchanges"] =
      benchmark::Counter(static_cast<double>(trace.frames), benchmark::Counter::kAvgIterations);
}

// A receipt through UFRFiscalDocument; the gaps are those between its own exchanges.
void PtyReceipt(benchmark::State& state) {
  TTempDir dir;
  TPtyRig rig(dir, static_cast<int>(state.range(0)), 0);
  if (rig.InitResult() != 0) return state.SkipWithError("UFRInit failed");
  const std::string xml = ReceiptXml(static_cast<int>(state.range(1)), true, true);
  TTrace& trace = rig.Trace();
  trace.Clear();
  for (auto _ : state) {
    trace.NewOperation();
    int32_t result = 0;
    if (UFRFiscalDocument(kDevice, xml.c_str(), 0, &result) != 0) {
      return state.SkipWithError("receipt failed");
    }
  }
  state.counters["exchanges"] =
      benchmark::Counter(static_cast<double>(trace.frames), benchmark::Counter::kAvgIterations);
  GapCounters(state, trace);
}

// Wall time against the wire's lower bound, and the driver's CPU against the wall. The wall
// is split into the driver's time before its first frame, the exchanges, and its time after
// the last byte read; the exchanges into the wire's time, the driver's gaps between them and
// what is left: the printer's (and the pty's) lateness.
struct TPacedTotals {
  double wall = 0, cpu = 0, before = 0, after = 0, gaps = 0;
  uint64_t bytes = 0, received = 0;

  template <class F>
  bool Measure(TTrace& trace, F&& operation) {
    const uint64_t bytes0 = trace.sent + trace.received;
    const uint64_t received0 = trace.received;
    const size_t gaps0 = trace.gapsNs.size();
    const double cpu0 = ProcessCpuSeconds();
    const int64_t t0 = MonotonicNs();
    const bool ok = operation();
    const int64_t t1 = MonotonicNs();
    cpu += ProcessCpuSeconds() - cpu0;
    wall += (t1 - t0) / 1e9;
    before += (trace.firstWriteNs - t0) / 1e9;
    after += (t1 - trace.lastReadNs) / 1e9;
    for (size_t i = gaps0; i < trace.gapsNs.size(); ++i) gaps += trace.gapsNs[i] / 1e9;
    bytes += trace.sent + trace.received - bytes0;
    received += trace.received - received0;
    return ok;
  }

  void Report(benchmark::State& state, const TTrace& trace) const {
    const double n = static_cast<double>(state.iterations());
    const double wire = static_cast<double>(bytes) / kLineBytesPerSecond;
    state.counters["bytes"] = static_cast<double>(bytes) / n;
    state.counters["wire_s"] = wire / n;
    state.counters["wall_s"] = wall / n;
    state.counters["wall_over_wire"] = wire > 0 ? wall / wire : 0;
    state.counters["cpu_over_wall"] = wall > 0 ? cpu / wall : 0;
    state.counters["exchanges"] =
        benchmark::Counter(static_cast<double>(trace.frames), benchmark::Counter::kAvgIterations);
    state.counters["gap_p50_us"] = Percentile(trace.gapsNs, 50) / 1000.0;
    state.counters["cpu_per_received_byte_us"] = received ? cpu / received * 1e6 : 0;
    state.counters["before_first_frame_ms"] = before / n * 1e3;
    state.counters["after_last_byte_ms"] = after / n * 1e3;
    state.counters["gaps_ms"] = gaps / n * 1e3;
    state.counters["line_late_ms"] = (wall - before - after - gaps - wire) / n * 1e3;
  }
};

void PacedReceipt(benchmark::State& state) {
  TTempDir dir;
  TPtyRig rig(dir, 2, 19200);
  if (rig.InitResult() != 0) return state.SkipWithError("UFRInit failed");
  const std::string xml = ReceiptXml(static_cast<int>(state.range(0)), true, true);
  TTrace& trace = rig.Trace();
  trace.Clear();
  TPacedTotals totals;
  for (auto _ : state) {
    trace.NewOperation();
    int32_t result = 0;
    const bool ok = totals.Measure(
        trace, [&] { return UFRFiscalDocument(kDevice, xml.c_str(), 0, &result) == 0; });
    if (!ok) return state.SkipWithError("receipt failed");
  }
  totals.Report(state, trace);
}

void PacedStartup(benchmark::State& state) {
  TTempDir dir;
  TPtyRig rig(dir, 2, 19200);
  if (rig.InitResult() != 0) return state.SkipWithError("UFRInit failed");
  TTrace& trace = rig.Trace();
  trace.Clear();
  TPacedTotals totals;
  for (auto _ : state) {
    rig.Done();
    trace.NewOperation();
    if (!totals.Measure(trace, [&] { return rig.Restart() == 0; })) {
      return state.SkipWithError("UFRInit failed");
    }
  }
  totals.Report(state, trace);
}

}  // namespace

void RegisterPty(const TBenchOptions& options) {
  const double minTime = options.smoke ? 0.01 : 1.0;
  benchmark::RegisterBenchmark("pty/status_exchange", PtyStatusExchange)
      ->ArgName("log")
      ->Arg(2)
      ->MinTime(minTime)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("pty/UFRGetStatus", PtyGetStatus)
      ->ArgName("log")
      ->Arg(2)
      ->MinTime(minTime)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("pty/receipt", PtyReceipt)
      ->ArgNames({"log", "items"})
      ->Args({2, 100})
      ->MinTime(minTime)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("paced/receipt", PacedReceipt)
      ->ArgName("items")
      ->Arg(options.smoke ? 3 : 50)
      ->Iterations(options.smoke ? 1 : 3)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("paced/startup", PacedStartup)
      ->Iterations(options.smoke ? 1 : 10)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
