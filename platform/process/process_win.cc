/*
 * Forwards the process functions of namespace win to the Windows API functions of the same names,
 * keeping no state and converting only between this platform's declarations of the types and those
 * in windows.h.
 */
#include "platform/process/process.h"

#include <windows.h>

// Windows' own processes, through the real calls: the contract was written from them.
namespace win {
namespace {

// CreateProcessA below hands these structs over by reinterpret_cast, so both declarations must
// have the same layout. A different size or a shifted last member stops the build here instead of
// corrupting memory at run time.
static_assert(sizeof(STARTUPINFOA) == sizeof(::STARTUPINFOA));
static_assert(sizeof(PROCESS_INFORMATION) == sizeof(::PROCESS_INFORMATION));
static_assert(offsetof(STARTUPINFOA, hStdError) == offsetof(::STARTUPINFOA, hStdError));
static_assert(offsetof(PROCESS_INFORMATION, dwThreadId) ==
              offsetof(::PROCESS_INFORMATION, dwThreadId));

}  // namespace

BOOL CreateProcessA(LPCSTR application_name, LPSTR command_line,
                    LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                    DWORD creation_flags, LPVOID environment, LPCSTR current_directory,
                    LPSTARTUPINFOA startup_info, LPPROCESS_INFORMATION process_information) {
  ::STARTUPINFOA default_startup{};
  // Windows needs a startup block even when the caller passes null; a zeroed one with cb set to
  // its size asks for nothing special.
  default_startup.cb = sizeof default_startup;
  ::LPSTARTUPINFOA startup =
      startup_info != nullptr ? reinterpret_cast<::LPSTARTUPINFOA>(startup_info) : &default_startup;
  return ::CreateProcessA(application_name, command_line,
                          reinterpret_cast<::LPSECURITY_ATTRIBUTES>(process_attributes),
                          reinterpret_cast<::LPSECURITY_ATTRIBUTES>(thread_attributes),
                          inherit_handles, creation_flags, environment, current_directory, startup,
                          reinterpret_cast<::LPPROCESS_INFORMATION>(process_information));
}

HANDLE OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id) {
  // The leading :: matters: inside namespace win the bare name would find this function again and
  // recurse without end.
  return ::OpenProcess(desired_access, inherit_handle, process_id);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  ::DWORD code = 0;
  // The code lands in a local first, so a failed call leaves *exit_code as it was.
  if (!::GetExitCodeProcess(process, &code)) return FALSE;
  if (exit_code != nullptr) *exit_code = static_cast<DWORD>(code);
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  return ::TerminateProcess(process, exit_code);
}

DWORD GetCurrentProcessId() {
  return static_cast<DWORD>(::GetCurrentProcessId());
}

DWORD GetProcessId(HANDLE process) {
  return static_cast<DWORD>(::GetProcessId(process));
}

}  // namespace win
