// A key handle below HKEY_LOCAL_MACHINE that closes itself, so that every path out of an operation
// closes the key it opened. Internal to the library.
#pragma once

#include "platform/registry/registry.h"

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() { Close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Create-or-open for writing (every missing key of the path is created).
  win::LONG Create(const char* path) {
    Close();
    win::DWORD disposition = 0;
    win::HKEY key = nullptr;
    win::LONG result = win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, path, 0, nullptr,
                                            win::REG_OPTION_NON_VOLATILE, win::KEY_ALL_ACCESS,
                                            nullptr, &key, &disposition);
    if (result == win::ERROR_SUCCESS) key_ = key;
    return result;
  }
  win::LONG Open(const char* path, win::REGSAM access) {
    Close();
    win::HKEY key = nullptr;
    win::LONG result = win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, path, 0, access, &key);
    if (result == win::ERROR_SUCCESS) key_ = key;
    return result;
  }
  void Close() {
    if (key_ != nullptr) win::RegCloseKey(key_);
    key_ = nullptr;
  }
  win::HKEY get() const { return key_; }

 private:
  win::HKEY key_ = nullptr;
};
