// What the benchmarks share: a scratch directory of their own for the runtime directory and the
// registry (never the user's, so that a running controller or receiver is not disturbed), and the
// median of a set of samples.
#pragma once

#include <string>
#include <vector>

namespace lvbench {

// Made on first use; removed by bench_main when the run ends.
const std::string& ScratchDir();

// Points LUMIVOX_RUNTIME_DIR and LUMIVOX_REGISTRY into the scratch directory.
void UseScratchEnvironment();

// Removes the scratch directory, if it was made.
void RemoveScratchDir();

double Median(std::vector<double> samples);

}  // namespace lvbench
