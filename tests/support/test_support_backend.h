// What test_support.cc asks of the system it runs on: test_support_posix.cc, test_support_win.cc.
#pragma once

#include <string>

namespace lvtest {

// A new, empty directory of this process's own below the system's temporary directory.
std::string MakeScratchDir();

// The directory of this process's executable.
std::string SelfDir();

}  // namespace lvtest
