// What this machine itself costs, with no driver in it: a byte's round trip over a pty
// between two processes that sleep in poll, a reader of bytes that arrive at 19200 baud, and
// one append-and-fsync of a log-sized block in the log folder. The figures above are read
// against these.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Benchmarks.h"
#include "Rig.h"

namespace bench {

namespace {

void Raw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

bool WaitRead(int fd, uint8_t& b) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 1000) > 0 && read(fd, &b, 1) == 1;
}

void PtyRoundTrip(benchmark::State& state) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    return state.SkipWithError("no pty");
  }
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) return state.SkipWithError("no pty slave");
  Raw(master);
  Raw(slave);
  // The far end, a process of its own like vprinter, answers every byte at once; a 0 byte
  // stops it.
  const pid_t echo = fork();
  if (echo == 0) {
    uint8_t b = 0;
    while (WaitRead(master, b) && b != 0) {
      if (write(master, &b, 1) != 1) break;
    }
    _exit(0);
  }
  std::vector<uint32_t> rtt;
  rtt.reserve(100000);
  uint8_t b = 1;
  for (auto _ : state) {
    const int64_t t0 = MonotonicNs();
    if (write(slave, &b, 1) != 1 || !WaitRead(slave, b)) {
      state.SkipWithError("pty echo failed");
      break;
    }
    rtt.push_back(static_cast<uint32_t>(MonotonicNs() - t0));
  }
  b = 0;
  if (write(slave, &b, 1) != 1) {
  }
  waitpid(echo, nullptr, 0);
  close(slave);
  close(master);
  state.counters["rtt_p50_us"] = Percentile(rtt, 50) / 1000.0;
  state.counters["rtt_p99_us"] = Percentile(rtt, 99) / 1000.0;
}

// Bytes arriving one by one at 19200 baud, read as they come by a process asleep in poll:
// the CPU that any reader of such a line pays per byte on this machine.
void PtyPacedReader(benchmark::State& state) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    return state.SkipWithError("no pty");
  }
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) return state.SkipWithError("no pty slave");
  Raw(master);
  Raw(slave);
  const int64_t bytes = state.max_iterations;
  const int64_t byteNs = 10LL * 1000000000 / 19200;
  // The line, a process of its own like vprinter, writes byte i when its time on the line
  // ends, i + 1 byte times after the start.
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int64_t startNs = static_cast<int64_t>(start.tv_sec) * 1000000000 + start.tv_nsec;
  const pid_t line = fork();
  if (line == 0) {
    timespec due = start;
    const uint8_t b = 0x55;
    for (int64_t i = 0; i < bytes; ++i) {
      due.tv_nsec += byteNs;
      if (due.tv_nsec >= 1000000000) {
        due.tv_nsec -= 1000000000;
        ++due.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
      if (write(master, &b, 1) != 1) break;
    }
    _exit(0);
  }
  std::vector<uint32_t> late;
  late.reserve(static_cast<size_t>(bytes));
  timespec c0{}, c1{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
  for (auto _ : state) {
    uint8_t b = 0;
    if (!WaitRead(slave, b)) {
      state.SkipWithError("paced byte missing");
      break;
    }
    const int64_t due = startNs + static_cast<int64_t>(late.size() + 1) * byteNs;
    late.push_back(static_cast<uint32_t>(std::max<int64_t>(0, MonotonicNs() - due)));
  }
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
  if (state.error_occurred()) kill(line, SIGTERM);
  waitpid(line, nullptr, 0);
  close(slave);
  close(master);
  const double cpu = (c1.tv_sec - c0.tv_sec) + (c1.tv_nsec - c0.tv_nsec) / 1e9;
  state.counters["reader_cpu_per_byte_us"] = cpu / static_cast<double>(bytes) * 1e6;
  // How late a byte is in the reader's hands: the writer's timer, the pty, the reader's wake.
  state.counters["late_p50_us"] = Percentile(late, 50) / 1000.0;
  state.counters["late_p99_us"] = Percentile(late, 99) / 1000.0;
}

// What the log's flush asks of the file system, without the driver: open, seek to the end,
// append one block, fsync, close.
void LogFlushFloor(benchmark::State& state) {
  TTempDir dir;
  const std::string path = dir.Path() + "/floor.LOG";
  const std::string block(static_cast<size_t>(state.range(0)), 'x');
  std::vector<uint32_t> times;
  for (auto _ : state) {
    const int64_t t0 = MonotonicNs();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return state.SkipWithError("cannot open a file in the log folder");
    lseek(fd, 0, SEEK_END);
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      close(fd);
      return state.SkipWithError("write failed");
    }
    fsync(fd);
    close(fd);
    times.push_back(static_cast<uint32_t>(MonotonicNs() - t0));
    // Keep the file small, as the driver's rotation does.
    if (times.size() % 256 == 0) truncate(path.c_str(), 0);
  }
  state.counters["p50_us"] = Percentile(times, 50) / 1000.0;
  state.counters["p99_us"] = Percentile(times, 99) / 1000.0;
}

}  // namespace

void RegisterMachine(const TBenchOptions& options) {
  const double minTime = options.smoke ? 0.01 : 0.5;
  benchmark::RegisterBenchmark("machine/pty_round_trip", PtyRoundTrip)
      ->MinTime(minTime)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("machine/pty_paced_reader", PtyPacedReader)
      ->Iterations(options.smoke ? 50 : 2000)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("machine/log_flush", LogFlushFloor)
      ->ArgName("bytes")
      ->Arg(4096)
      ->MinTime(minTime)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
