// What every test process shares: a scratch directory of its own, in which its runtime directory
// and registry live, and the paths of the helper programs that multi-process tests start.
#pragma once

#include <string>

namespace lvtest {

// The scratch directory of this test process (removed when the process ends normally).
const std::string& ScratchDir();

// The directory that holds the test executables and their helper programs.
std::string TestBinaryDir();

// The directory that holds the product's programs and stand-ins (build/bin).
std::string ProgramDir();

}  // namespace lvtest
