#include "platform/module/module.h"

#include <windows.h>

#include <cstring>

#include "platform/module/module_internal.h"

// Windows' own loader. KERNEL32 of Windows NT has no RegisterServiceProcess, and GetProcAddress
// says so, as it does to the controller on Windows NT; win::RegisterServiceProcess remains this
// process's own record for the code that calls it directly.
namespace win {

HMODULE LoadLibraryA(LPCSTR file_name) {
  if (platform::TakeInjectedFailure(platform::ModuleCall::kLoadLibrary)) {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(::LoadLibraryA(file_name));
}

FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name) {
  if (platform::TakeInjectedFailure(platform::ModuleCall::kGetProcAddress)) {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(
      ::GetProcAddress(reinterpret_cast<::HMODULE>(module), proc_name));
}

BOOL FreeLibrary(HMODULE module) {
  return ::FreeLibrary(reinterpret_cast<::HMODULE>(module));
}

}  // namespace win
