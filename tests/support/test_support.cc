#include "tests/support/test_support.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/kernel/kernel_objects.h"

namespace lvtest {
namespace {

std::string MakeScratchDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/lumivox-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string SelfDir() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace

const std::string& ScratchDir() {
  static const std::string dir = MakeScratchDir();
  return dir;
}

std::string TestBinaryDir() {
  return SelfDir();
}

std::string ProgramDir() {
  return (std::filesystem::path(SelfDir()).parent_path() / "bin").string();
}

void WaitUntilNoProcessHolds(const char* mutex_name) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    win::HANDLE held = win::OpenMutexA(win::SYNCHRONIZE, win::FALSE, mutex_name);
    if (held == nullptr) return;
    win::CloseHandle(held);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

const char* TestTimeScale() {
  const char* chosen = getenv("LUMIVOX_TEST_TIME_SCALE");
  return chosen != nullptr && *chosen != '\0' ? chosen : "0.05";
}

bool Eventually(const std::function<bool()>& condition, int seconds) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string FileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

UmaskWatch::UmaskWatch(mode_t expected)
    : watcher_([this, expected] {
        // Read where reading changes nothing; a status without the field is not a change.
        const std::string field = "\nUmask:";
        while (!stop_.load()) {
          const std::string status = FileContents("/proc/self/status");
          const std::size_t at = status.find(field);
          if (at == std::string::npos) continue;
          if (std::strtoul(status.c_str() + at + field.size(), nullptr, 8) != expected) {
            saw_another_.store(true);
          }
        }
      }) {}

UmaskWatch::~UmaskWatch() {
  SawAnotherMask();
}

bool UmaskWatch::SawAnotherMask() {
  stop_.store(true);
  if (watcher_.joinable()) watcher_.join();
  return saw_another_.load();
}

}  // namespace lvtest
