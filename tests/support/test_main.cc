// The main of every test executable. CTest runs each test case in a process of its own, so each
// gets a runtime directory and a registry of its own: tests never see one another's kernel objects,
// endpoints or values, nor those of a controller the developer is running.
#include <stdlib.h>
#ifdef _WIN32
#include <process.h>
#endif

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
#ifdef _WIN32
    // The stand-in hive is a key that lives as long as the Wine session; a process id, and with it
    // the scratch directory that names the hive, comes back there soon.
    win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, nullptr);
#else
    // Reading a missing store makes no file, and some tests see to that.
    std::error_code ignored;
    if (std::filesystem::exists(store_, ignored)) {
      win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, nullptr);
    }
#endif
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
  lvtest::SetEnvironment("LUMIVOX_RUNTIME_DIR", scratch + "/run");
  lvtest::SetEnvironment("LUMIVOX_REGISTRY", scratch + "/registry.sqlite");
  lvtest::SetEnvironment("XDG_CONFIG_HOME", scratch + "/config");
#ifdef _WIN32
  // Windows has one namespace of kernel objects for the whole session: the names of each test
  // process, and of the programs it starts, are its own there.
  lvtest::SetEnvironment("LUMIVOX_OBJECT_PREFIX", "lvtest-" + std::to_string(::_getpid()) + "-");
#endif
  testing::UnitTest::GetInstance()->listeners().Append(
      new FreshRegistryPerTest(scratch + "/registry.sqlite"));
  lvtest::ReportChildFailuresThrough(FailTheRunningTest);
  lvtest::KillChildrenBeforeTimeOut();
  int result = RUN_ALL_TESTS();
  std::error_code ignored;
  if (getenv("LUMIVOX_KEEP_SCRATCH") == nullptr) std::filesystem::remove_all(scratch, ignored);
  return result;
}
