#include "tests/support/test_support.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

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

std::string TestBinaryDir() { return SelfDir(); }

std::string ProgramDir() {
  return (std::filesystem::path(SelfDir()).parent_path() / "bin").string();
}

}  // namespace lvtest
