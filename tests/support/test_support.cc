/*
 * Gives tests their scratch directory, the paths of the helper programs, whole-file reads and
 * writes, and waits that poll up to a limit. The backend of the system at hand makes the directory
 * and finds the executable; the rest is portable. The waits count on the steady clock, so a change
 * of the wall clock neither stretches nor cuts them.
 */
#include "tests/support/test_support.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/kernel/kernel_objects.h"
#include "tests/support/test_support_backend.h"

namespace lvtest {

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
    // Closed before the sleep: a handle kept here would itself keep the mutex in being.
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
  // The condition comes before the clock, so it is asked at least once, even with `seconds` at 0.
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

}  // namespace lvtest
