// kovra_bench: Google Benchmark for the in-memory and pty groups; `--memory FIRST TOTAL` and
// `--syscalls N` for the other two. scripts/bench runs all of them and prints the table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Benchmarks.h"
#include "Rig.h"

int main(int argc, char** argv) {
  bench::TBenchOptions options;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--smoke") == 0) {
      options.smoke = true;
    } else if (std::strcmp(argv[i], "--vprinter") == 0 && hasValue) {
      bench::VPrinterPath() = argv[++i];
    } else if (std::strcmp(argv[i], "--memory") == 0 && i + 2 < argc) {
      const int first = std::atoi(argv[i + 1]);
      const int total = std::atoi(argv[i + 2]);
      return bench::RunMemory(first, total);
    } else if (std::strcmp(argv[i], "--syscalls") == 0 && hasValue) {
      return bench::RunSyscalls(std::atoi(argv[i + 1]));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;
  bench::RegisterInMemory(options);
  bench::RegisterPty(options);
  bench::RegisterMachine(options);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
