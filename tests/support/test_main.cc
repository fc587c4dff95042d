// The main of every test executable. CTest runs each test case in a process of its own, so each
// gets a runtime directory and a registry of its own: tests never see one another's kernel objects,
// endpoints or values, nor those of a controller the developer is running.
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

// CTest runs one test case per process; a whole binary run directly runs them all in one. Each test
// case then still starts from an empty registry, as it would in a process of its own.
class FreshRegistryPerTest : public testing::EmptyTestEventListener {
 public:
  explicit FreshRegistryPerTest(std::string store) : store_(std::move(store)) {}
  void OnTestStart(const testing::TestInfo&) override {
    std::error_code ignored;
    if (std::filesystem::exists(store_, ignored)) {
      win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, nullptr);
    }
  }

 private:
  std::string store_;
};

void FailTheRunningTest(const std::string& failure) {
  ADD_FAILURE() << failure;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string& scratch = lvtest::ScratchDir();
  setenv("LUMIVOX_RUNTIME_DIR", (scratch + "/run").c_str(), 1);
  setenv("LUMIVOX_REGISTRY", (scratch + "/registry.sqlite").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);
  testing::UnitTest::GetInstance()->listeners().Append(
      new FreshRegistryPerTest(scratch + "/registry.sqlite"));
  lvtest::ReportChildFailuresThrough(FailTheRunningTest);
  lvtest::KillChildrenBeforeTimeOut();
  int result = RUN_ALL_TESTS();
  std::error_code ignored;
  if (getenv("LUMIVOX_KEEP_SCRATCH") == nullptr) std::filesystem::remove_all(scratch, ignored);
  return result;
}
