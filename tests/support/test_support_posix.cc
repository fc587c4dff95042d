/*
 * Makes the scratch directory, finds the executable through /proc, and supplies close-on-exec
 * pipes, environment changes and the umask watch. The watch rereads the process's status on its
 * own thread and reports through an atomic flag; stopping it joins that thread before the flag is
 * read, so a mask it saw is not missed.
 */
#include "tests/support/test_support_backend.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/test_support.h"

namespace lvtest {

std::string MakeScratchDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/lumivox-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string SelfDir() {
  char path[PATH_MAX];
  // readlink writes no terminator, so one byte is kept back for it.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  return std::filesystem::path(path).parent_path().string();
}

void MakePipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

void SetEnvironment(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);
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

// The thread uses this object's members, so it must have ended before they go.
UmaskWatch::~UmaskWatch() {
  SawAnotherMask();
}

bool UmaskWatch::SawAnotherMask() {
  stop_.store(true);
  if (watcher_.joinable()) watcher_.join();
  return saw_another_.load();
}

}  // namespace lvtest
