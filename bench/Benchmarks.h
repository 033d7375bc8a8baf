// The benchmark groups. Each registers its benchmarks with Google Benchmark; the memory and
// the system-call figures run as modes of their own, in a process of their own.
#pragma once

#include <string>

namespace bench {

struct TBenchOptions {
  bool smoke = false;  // a run of a few seconds: every path once, no meaningful figure
};

// 1. In memory: the in-memory port and an instant virtual printer.
void RegisterInMemory(const TBenchOptions& options);
// 2. and 3. vprinter on a pty, unpaced and at 19200 baud.
void RegisterPty(const TBenchOptions& options);

// The machine's own floors: a pty round trip, an append with fsync.
void RegisterMachine(const TBenchOptions& options);

// 4. Peak RSS after a few and after many receipts, and the log buffer's capacity. Prints one
// JSON object on stdout.
int RunMemory(int first, int total);
// 5. Documents between markers that strace shows (a failing write to fd -1).
int RunSyscalls(int repeats);

}  // namespace bench
