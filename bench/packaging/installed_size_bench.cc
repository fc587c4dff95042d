// The installed size of the controller's package: the controller, its stand-ins and the libraries
// it runs on (components controller, standins and plshared), stripped as the Debian package
// carries them, installed into a scratch prefix. Symbolic links count as nothing.
//
// There is no program to measure against: the baseline is the size budget of 10 MB, and ratio is
// the installed size divided by it (goal: under 1). installed_mb is the absolute figure.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/bench_support.h"

namespace {

namespace fs = std::filesystem;

constexpr double kBudgetMb = 10.0;

double InstalledMb(const std::string& prefix) {
  double bytes = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(prefix)) {
    if (entry.is_regular_file() && !entry.is_symlink())
      bytes += static_cast<double>(entry.file_size());
  }
  return bytes / (1000.0 * 1000.0);
}

void BM_InstalledSizeOfTheControllerPackage(benchmark::State& state) {
  std::string prefix = lvbench::ScratchDir() + "/installed";
  double megabytes = 0;
  for (auto _ : state) {
    fs::remove_all(prefix);
    for (const char* component : {"controller", "standins", "plshared"}) {
      std::string command = std::string(LV_CMAKE_COMMAND) + " --install " + LV_BUILD_DIR +
                            " --strip --prefix " + prefix + " --component " + component +
                            " >/dev/null";
      if (std::system(command.c_str()) != 0) {
        state.SkipWithError(("failed: " + command).c_str());
        return;
      }
    }
    megabytes = InstalledMb(prefix);
  }
  state.counters["installed_mb"] = megabytes;
  state.counters["baseline_mb"] = kBudgetMb;
  state.counters["ratio"] = megabytes / kBudgetMb;
}

BENCHMARK(BM_InstalledSizeOfTheControllerPackage)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
