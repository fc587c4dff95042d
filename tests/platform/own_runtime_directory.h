// A runtime directory of the test's own, given as LUMIVOX_RUNTIME_DIR, resolved and checked at the
// start and forgotten again at the end, so that a test may rearrange it freely.
#pragma once

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/runtime_dir.h"
#include "tests/support/test_support.h"

namespace lvtest {

class OwnRuntimeDirectory : public testing::Test {
 protected:
  void SetUp() override {
    // Numbered, not named after the test: the paths below it stay short enough for a socket
    // address, so that a test sees what a process would do with an ordinary runtime directory.
    static int made = 0;
    run_ = ScratchDir() + "/own-run-" + std::to_string(++made);
    setenv("LUMIVOX_RUNTIME_DIR", run_.c_str(), 1);
    platform::ResetRuntimeDirectoryForTesting();
    std::string path;
    ASSERT_TRUE(platform::RuntimeDirectory(&path));
  }
  void TearDown() override {
    setenv("LUMIVOX_RUNTIME_DIR", (ScratchDir() + "/run").c_str(), 1);
    platform::ResetRuntimeDirectoryForTesting();
  }
  std::string run_;
};

}  // namespace lvtest
