/*
 * Creates one temporary directory per process on first use, points the environment variables into
 * it and deletes it on request; also computes a median.
 */
#include "bench/support/bench_support.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace lvbench {
namespace {

bool g_made = false;

}  // namespace

const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string pattern =
        std::filesystem::temp_directory_path().string() + "/lumivox-bench-XXXXXX";
    // mkdtemp fills in the X's in place, so `pattern` becomes the real path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    g_made = true;
    return pattern;
  }();
  return dir;
}

void UseScratchEnvironment() {
  setenv("LUMIVOX_RUNTIME_DIR", (ScratchDir() + "/run").c_str(), 1);
  setenv("LUMIVOX_REGISTRY", (ScratchDir() + "/registry.sqlite").c_str(), 1);
}

void RemoveScratchDir() {
  // Without this check, ScratchDir() below would create a directory just to delete it.
  if (!g_made) return;
  std::error_code ignored;
  std::filesystem::remove_all(ScratchDir(), ignored);
}

double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  // An even count yields the upper middle: 1, 2, 3, 4 gives 3.
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

}  // namespace lvbench
