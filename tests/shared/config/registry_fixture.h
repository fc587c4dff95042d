// What the configuration tests share: direct access to the store below the product key, to seed
// values and to look at what the library wrote.
#pragma once

#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "shared/config/pl_registry_access.h"

namespace plconfig_test {

inline const std::string kProductKey = "SOFTWARE\\Brenmoor\\Lumivox Receiver";

// Every test ends by removing the product key, so that what one test stored is not another's seed
// when the whole binary runs in one process.
class EmptyProductKeyPerTest : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& /*test*/) override {
    win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, kProductKey.c_str());
  }
};
inline const bool kEmptyProductKeyPerTest = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new EmptyProductKeyPerTest);
  return true;
}();

struct StoredValue {
  win::DWORD type = 0;
  std::string bytes;
  bool operator==(const StoredValue&) const = default;
};

inline void Put(const std::string& key, const char* name, win::DWORD type, const void* data,
                std::size_t size) {
  win::HKEY handle = nullptr;
  ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, (kProductKey + key).c_str(), 0, nullptr,
                                 0, win::KEY_ALL_ACCESS, nullptr, &handle, nullptr),
            0);
  ASSERT_EQ(win::RegSetValueExA(handle, name, 0, type, static_cast<const win::BYTE*>(data),
                                static_cast<win::DWORD>(size)),
            0);
  win::RegCloseKey(handle);
}

inline void PutText(const std::string& key, const char* name, const std::string& text,
                    win::DWORD type = win::REG_SZ) {
  Put(key, name, type, text.c_str(), text.size() + 1);
}

inline void PutNumber(const std::string& key, const char* name, win::DWORD number) {
  Put(key, name, win::REG_DWORD, &number, sizeof number);
}

inline bool KeyExists(const std::string& key) {
  win::HKEY handle = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, (kProductKey + key).c_str(), 0, win::KEY_READ,
                         &handle) != 0) {
    return false;
  }
  win::RegCloseKey(handle);
  return true;
}

inline std::optional<StoredValue> Get(const std::string& key, const char* name) {
  win::HKEY handle = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, (kProductKey + key).c_str(), 0, win::KEY_READ,
                         &handle) != 0) {
    return std::nullopt;
  }
  StoredValue value;
  win::DWORD size = 0;
  std::optional<StoredValue> result;
  if (win::RegQueryValueExA(handle, name, nullptr, &value.type, nullptr, &size) == 0) {
    value.bytes.resize(size);
    if (win::RegQueryValueExA(handle, name, nullptr, &value.type,
                              reinterpret_cast<win::BYTE*>(value.bytes.data()), &size) == 0) {
      value.bytes.resize(size);
      result = value;
    }
  }
  win::RegCloseKey(handle);
  return result;
}

inline StoredValue Text(const std::string& text, win::DWORD type = win::REG_SZ) {
  return {type, text + std::string(1, '\0')};
}

inline StoredValue Number(win::DWORD number) {
  std::string bytes(sizeof number, '\0');
  std::memcpy(bytes.data(), &number, sizeof number);
  return {win::REG_DWORD, bytes};
}

// Aims the typed operations at any value below the product key, as a derived class may.
class CTestRegistryAccess : public CPLRegistryAccess {
 public:
  void Select(const std::string& key, const char* name) {
    std::snprintf(m_KeyPath, sizeof m_KeyPath, "%s%s", kProductKey.c_str(), key.c_str());
    std::snprintf(m_ValueName, sizeof m_ValueName, "%s", name);
  }
  unsigned long Code() const { return GetErrorText(nullptr, 0); }
};

}  // namespace plconfig_test
