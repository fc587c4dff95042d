#include "tests/support/test_support_backend.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/test_support.h"

namespace lvtest {

std::string MakeScratchDir() {
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  // The process id makes the name unique among the running tests; a stale directory of a process
  // that had the same id is taken over, as nothing else would remove it.
  const std::filesystem::path dir =
      temp / ("lumivox-test-" + std::to_string(::GetCurrentProcessId()));
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  if (!std::filesystem::create_directories(dir, error)) {
    throw std::runtime_error("cannot make the scratch directory " + dir.string() + ": " +
                             error.message());
  }
  return dir.generic_string();
}

std::string SelfDir() {
  char path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length == sizeof path) return ".";
  return std::filesystem::path(std::string(path, length)).parent_path().generic_string();
}

void MakePipe(int ends[2]) {
  if (_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) != 0) throw std::runtime_error("pipe failed");
}

void SetEnvironment(const char* name, const std::string& value) {
  // Through the C run-time, whose getenv the code reads, which passes it on to the process's own
  // environment that started programs inherit.
  if (_putenv_s(name, value.c_str()) != 0) {
    throw std::runtime_error(std::string("cannot set the environment variable ") + name);
  }
}

}  // namespace lvtest
