// The main of every test executable. CTest runs each test case in a process of its own, so each gets
// a runtime directory and a registry of its own: tests never see one another's kernel objects,
// endpoints or values, nor those of a controller the developer is running.
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string& scratch = lvtest::ScratchDir();
  setenv("LUMIVOX_RUNTIME_DIR", (scratch + "/run").c_str(), 1);
  setenv("LUMIVOX_REGISTRY", (scratch + "/registry.sqlite").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);
  int result = RUN_ALL_TESTS();
  std::error_code ignored;
  if (getenv("LUMIVOX_KEEP_SCRATCH") == nullptr) std::filesystem::remove_all(scratch, ignored);
  return result;
}
