// The writer helper (registry_writer.cc) as the registry tests start it, and how they read back
// what it wrote.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/platform/registry/registry_test_values.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace lvtest {

inline std::string RegistryWriterPath() {
#ifdef _WIN32
  return TestBinaryDir() + "/registry_writer.exe";
#else
  return TestBinaryDir() + "/registry_writer";
#endif
}

// The writer helper, started as "registry_writer MODE [ARGUMENT]"; its standard output goes to
// `output` when one is given.
inline ChildProcess StartRegistryWriter(const char* mode, const char* argument = nullptr,
                                        int output = -1) {
  std::vector<std::string> argv{RegistryWriterPath(), mode};
  if (argument != nullptr) argv.push_back(argument);
  ChildOptions options;
  options.shown_name = "registry_writer";
  options.stdout_fd = output;
  return ChildProcess(argv, options);
}

// Runs the writer helper to completion.
inline int RunRegistryWriter(const char* mode) {
  return StartRegistryWriter(mode).Wait();
}

// A value's bytes, with the call's result in `result`.
inline std::string ReadRegistryValue(win::HKEY key, const std::string& name, win::LONG* result) {
  win::DWORD size = 0;
  win::DWORD type = 0;
  *result = win::RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
  if (*result != win::ERROR_SUCCESS) return {};
  std::string data(size, '\0');
  *result = win::RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                  reinterpret_cast<win::BYTE*>(data.data()), &size);
  data.resize(size);
  return data;
}

// Whether the stream key's first value of the pair holds one whole generation.
inline bool PairHoldsAGeneration() {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, kStreamKey, 0, win::KEY_READ, &key) !=
      win::ERROR_SUCCESS) {
    return false;
  }
  win::LONG result = 0;
  const bool whole = StreamValueGeneration(ReadRegistryValue(key, kPairFirst, &result), -1) &&
                     result == win::ERROR_SUCCESS;
  win::RegCloseKey(key);
  return whole;
}

}  // namespace lvtest
