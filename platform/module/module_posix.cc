#include "platform/module/module.h"

#include <cstring>
#include <mutex>
#include <string>

#include "platform/module/module_internal.h"

namespace platform {
namespace {

struct Export {
  const char* name;
  win::FARPROC address;
};

// One loaded system library.
struct Module {
  const char* name;
  const Export* exports;
  std::size_t export_count;
  int load_count;  // guarded by ModuleMutex()
};

const Export kKernel32Exports[] = {
    {"RegisterServiceProcess", reinterpret_cast<win::FARPROC>(&win::RegisterServiceProcess)},
};

Module g_modules[] = {
    {"KERNEL32", kKernel32Exports, std::size(kKernel32Exports), 0},
};

std::mutex& ModuleMutex() {
  static std::mutex mutex;
  return mutex;
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// "C:\WINDOWS\SYSTEM\kernel32.dll" → "kernel32"
std::string BaseName(const char* file_name) {
  std::string name(file_name);
  std::size_t separator = name.find_last_of("\\/");
  if (separator != std::string::npos) name.erase(0, separator + 1);
  // The size must exceed four, so a name that is only ".dll" is kept whole instead of becoming
  // empty.
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dll") == 0) {
    name.resize(name.size() - 4);
  }
  return name;
}

Module* FindLoaded(win::HMODULE handle) {
  for (Module& module : g_modules) {
    // The handle is compared but never dereferenced, so a null or made-up value simply finds
    // nothing. The count check is what makes a fully freed handle invalid, since the entry itself
    // stays in the table.
    if (reinterpret_cast<win::HMODULE>(&module) == handle && module.load_count > 0) return &module;
  }
  return nullptr;
}

}  // namespace
}  // namespace platform

namespace win {

HMODULE LoadLibraryA(LPCSTR file_name) {
  if (file_name == nullptr || file_name[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (platform::TakeInjectedFailure(platform::ModuleCall::kLoadLibrary)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string name = platform::BaseName(file_name);
  std::lock_guard<std::mutex> lock(platform::ModuleMutex());
  for (platform::Module& module : platform::g_modules) {
    if (platform::EqualsIgnoringCase(name, module.name)) {
      ++module.load_count;
      SetLastError(ERROR_SUCCESS);
      return reinterpret_cast<HMODULE>(&module);
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR proc_name) {
  std::lock_guard<std::mutex> lock(platform::ModuleMutex());
  platform::Module* module = platform::FindLoaded(handle);
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (platform::TakeInjectedFailure(platform::ModuleCall::kGetProcAddress)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // A value below 64 Ki is an ordinal; none is exported by ordinal here.
  if (proc_name != nullptr && reinterpret_cast<UINT_PTR>(proc_name) >= 0x10000) {
    for (std::size_t i = 0; i < module->export_count; ++i) {
      if (std::strcmp(module->exports[i].name, proc_name) == 0) return module->exports[i].address;
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE handle) {
  std::lock_guard<std::mutex> lock(platform::ModuleMutex());
  platform::Module* module = platform::FindLoaded(handle);
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // FindLoaded returns only entries with a count of at least 1, so this cannot go below zero.
  --module->load_count;
  return TRUE;
}

}  // namespace win
