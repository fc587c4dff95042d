// The main of the benchmarks that need nothing but a scratch environment of their own.
#include <benchmark/benchmark.h>

#include "bench/support/bench_support.h"

int main(int argc, char** argv) {
  lvbench::UseScratchEnvironment();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  lvbench::RemoveScratchDir();
  return 0;
}
