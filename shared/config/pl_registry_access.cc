#include "shared/config/pl_registry_access.h"

#include <cstring>

#include "platform/kernel/kernel_objects.h"
#include "platform/registry/registry.h"
#include "shared/config/registry_key.h"

namespace {

const char* const kRegistryAccessTexts[] = {
    "CPLRegistryAccess: No error.",
    "CPLRegistryAccess: Unable set a value in the registry key.",
    "CPLRegistryAccess: Unable to create the registry key.",
    "CPLRegistryAccess: Invalid parameters.",
    "CPLRegistryAccess: The buffer specified is not too large enough to hold the data.",
    "CPLRegistryAccess: Unable to get a value in the registry key.",
    "CPLRegistryAccess: Unable to open the registry key.",
    "CPLRegistryAccess: Unable to lock registry key.",
    "CPLRegistryAccess: Unable to unlock registry key.",
};

constexpr const char* kRegistryLockName = "PLRegistryAccessLockName";

// A stored text this short (with its zero) is taken for a number written as text.
constexpr win::DWORD kNumberTextSize = 10;

// atol's reading of a text: blanks skipped, an optional sign, decimal digits up to the first other
// character, 0 when there are none.
win::LONG NumberFromText(const char* text, std::size_t length) {
  std::size_t i = 0;
  while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return static_cast<win::LONG>(negative ? -value : value);
}

// Values read as numbers were sometimes stored as text by hand: such a text is rewritten in place
// as the number it spells. The rewrite needs write access; where the store may not be written the
// value stays text, and the read that follows decides.
void RewriteTextAsNumber(const char* keyPath, const char* valueName, win::HKEY readKey) {
  win::DWORD type = 0;
  if (win::RegQueryValueExA(readKey, valueName, nullptr, &type, nullptr, nullptr) !=
          win::ERROR_SUCCESS ||
      type != win::REG_SZ) {
    return;
  }
  char text[kNumberTextSize];
  win::DWORD size = sizeof text;
  if (win::RegQueryValueExA(readKey, valueName, nullptr, &type, reinterpret_cast<win::BYTE*>(text),
                            &size) != win::ERROR_SUCCESS) {
    return;
  }
  win::LONG number = NumberFromText(text, size);
  RegistryKey writeKey;
  if (writeKey.Open(keyPath, win::KEY_SET_VALUE) != win::ERROR_SUCCESS) return;
  win::RegSetValueExA(writeKey.get(), valueName, 0, win::REG_DWORD,
                      reinterpret_cast<const win::BYTE*>(&number), sizeof number);
}

}  // namespace

CPLRegistryAccess::CPLRegistryAccess() : m_ValueName{}, m_KeyPath{}, m_hMutex(nullptr) {
  m_hMutex = win::CreateMutexA(nullptr, win::FALSE, kRegistryLockName);
}

CPLRegistryAccess::~CPLRegistryAccess() {
  LogDebugTrace(1, 6, "Destructeur CPLRegistryAccess");
  if (!win::CloseHandle(m_hMutex)) LogDebugTrace(1, 2, "Unable to close mutex handle");
}

int CPLRegistryAccess::SetError(unsigned long code) {
  return SetLastError(code, PL_REGISTRY_NO_ERROR, kRegistryAccessTexts);
}

int CPLRegistryAccess::Lock() {
  LogDebugTrace(1, 6, "Start lock function");
  win::DWORD wait = win::WaitForSingleObject(m_hMutex, win::INFINITE);
  if (wait == win::WAIT_OBJECT_0) return 1;
  // An abandoned mutex has been handed to this thread; it is given back, so that reporting the
  // failure does not leave every other access of the product blocked.
  if (wait == win::WAIT_ABANDONED) win::ReleaseMutex(m_hMutex);
  SetError(PL_REGISTRY_LOCK_FAILED);
  return 0;
}

int CPLRegistryAccess::Unlock() {
  LogDebugTrace(1, 6, "Start unlock function");
  if (!win::ReleaseMutex(m_hMutex)) {
    SetError(PL_REGISTRY_UNLOCK_FAILED);
    return 0;
  }
  return 1;
}

int CPLRegistryAccess::SetDwordKey(unsigned long size, void* buffer) {
  LogDebugTrace(1, 6, "Start SetDwordKey function in CPLRegistryAccess object");
  if (buffer == nullptr || size < sizeof(win::DWORD)) {
    SetError(PL_REGISTRY_INVALID_PARAMETERS);
    return 0;
  }
  if (!SetTypedValue(win::REG_DWORD, size, buffer)) return 0;
  LogDebugTrace(1, 6, "Set DWORD key success");
  return 1;
}

int CPLRegistryAccess::SetStringKey(unsigned long size, void* buffer) {
  LogDebugTrace(1, 6, "Start SetStringKey function in CPLRegistryAccess object");
  if (!SetTypedValue(win::REG_SZ, size, buffer)) return 0;
  LogDebugTrace(1, 6, "Set string key success");
  return 1;
}

int CPLRegistryAccess::SetMultiStringKey(unsigned long size, void* buffer) {
  LogDebugTrace(1, 6, "Start SetMultiStringKey function in CPLRegistryAccess object");
  if (!SetTypedValue(win::REG_MULTI_SZ, size, buffer)) return 0;
  LogDebugTrace(1, 6, "Set Multi string key success");
  return 1;
}

int CPLRegistryAccess::SetTypedValue(win::DWORD type, unsigned long size, void* buffer) {
  if (buffer == nullptr || size > 0xFFFFFFFFul) {
    SetError(PL_REGISTRY_INVALID_PARAMETERS);
    return 0;
  }
  RegistryKey key;
  if (key.Create(m_KeyPath) != win::ERROR_SUCCESS) {
    SetError(PL_REGISTRY_CREATE_KEY_FAILED);
    return 0;
  }
  LogDebugTrace(1, 6, "Open/create key success");

  auto* bytes = static_cast<const win::BYTE*>(buffer);
  win::DWORD length = static_cast<win::DWORD>(size);
  if (type == win::REG_MULTI_SZ) {
    // The value ends with the first pair of zeros; a buffer without one has no end.
    win::DWORD end = 0;
    while (end + 1 < length && !(bytes[end] == 0 && bytes[end + 1] == 0)) ++end;
    if (end + 1 >= length) {
      SetError(PL_REGISTRY_INVALID_PARAMETERS);
      return 0;
    }
    length = end + 2;
  }
  if (win::RegSetValueExA(key.get(), m_ValueName, 0, type, bytes, length) != win::ERROR_SUCCESS) {
    SetError(PL_REGISTRY_SET_VALUE_FAILED);
    return 0;
  }
  return 1;
}

int CPLRegistryAccess::GetDwordKey(unsigned long size, void* buffer) {
  if (!GetTypedValue(win::REG_DWORD, size, buffer)) return 0;
  return 1;
}

int CPLRegistryAccess::GetStringKey(unsigned long size, void* buffer) {
  LogDebugTrace(1, 6, "Start GetStringKey function in CPLRegistryAccess object");
  if (!GetTypedValue(win::REG_SZ, size, buffer)) return 0;
  LogDebugTrace(1, 6, "Get string key success");
  return 1;
}

int CPLRegistryAccess::GetMultiStringKey(unsigned long size, void* buffer) {
  LogDebugTrace(1, 6, "Start GetMultiStringKey function in CPLRegistryAccess object");
  if (!GetTypedValue(win::REG_MULTI_SZ, size, buffer)) return 0;
  LogDebugTrace(1, 6, "Get Multi string key success");
  return 1;
}

int CPLRegistryAccess::GetTypedValue(win::DWORD type, unsigned long size, void* buffer) {
  if (buffer == nullptr) {
    SetError(PL_REGISTRY_INVALID_PARAMETERS);
    return 0;
  }
  RegistryKey key;
  win::DWORD stored_type = win::REG_NONE;
  auto read = [&] {
    win::DWORD offered = size > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<win::DWORD>(size);
    return win::RegQueryValueExA(key.get(), m_ValueName, nullptr, &stored_type,
                                 static_cast<win::BYTE*>(buffer), &offered);
  };
  win::LONG result;
  {
    // The open and the read in one look at the store.
    win::RegistryReadTransaction one_look;
    if (key.Open(m_KeyPath, win::KEY_READ) != win::ERROR_SUCCESS) {
      SetError(PL_REGISTRY_OPEN_KEY_FAILED);
      return 0;
    }
    LogDebugTrace(1, 6, "Open key success");
    result = read();
  }
  // A number stored as text is converted before it is read. The first read tells the stored type
  // at no extra cost in the usual case, a value stored as a number.
  if (type == win::REG_DWORD && stored_type == win::REG_SZ &&
      (result == win::ERROR_SUCCESS || result == win::ERROR_MORE_DATA)) {
    RewriteTextAsNumber(m_KeyPath, m_ValueName, key.get());
    result = read();
  }
  if (result == win::ERROR_SUCCESS && stored_type == type) return 1;
  SetError(result == win::ERROR_MORE_DATA ? PL_REGISTRY_BUFFER_TOO_SMALL
                                          : PL_REGISTRY_GET_VALUE_FAILED);
  return 0;
}
