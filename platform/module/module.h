// The module table: the few system libraries whose entry points the system looks up by name.
//
// Only "KERNEL32.DLL" is known (any case; ".dll" may be left off, and a directory before the name
// is ignored, as for a system library on Windows). It offers "RegisterServiceProcess", which
// records whether this process is registered as a service process: a registered process survives
// the end of the user's log-on session, an unregistered one ends with it. The end-of-session code
// asks IsServiceProcessRegistered() when a log-off arrives.
//
// LoadLibraryA of anything else fails with ERROR_MOD_NOT_FOUND; GetProcAddress of a name the module
// does not export fails with ERROR_PROC_NOT_FOUND. Handles are counted: each LoadLibraryA needs its
// FreeLibrary, and a freed module handle is no longer valid (ERROR_INVALID_HANDLE).
#pragma once

#include "platform/last_error.h"
#include "platform/win_types.h"

namespace win {

struct HMODULE__;
using HMODULE = HMODULE__*;
// A generic entry point; cast it to the entry point's own type before calling it.
using FARPROC = void (*)();

constexpr DWORD RSP_UNREGISTER_SERVICE = 0;
constexpr DWORD RSP_SIMPLE_SERVICE = 1;

HMODULE LoadLibraryA(LPCSTR file_name);
FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name);
BOOL FreeLibrary(HMODULE module);

// KERNEL32's entry point, as GetProcAddress hands it out. process_id 0 or our own id; type
// RSP_SIMPLE_SERVICE registers, RSP_UNREGISTER_SERVICE unregisters. Returns 1, or 0
// (ERROR_INVALID_PARAMETER) for another process or an unknown type.
DWORD RegisterServiceProcess(DWORD process_id, DWORD type);

}  // namespace win

namespace platform {

// Whether this process has registered itself with RegisterServiceProcess.
bool IsServiceProcessRegistered();

// For tests: the next `count` calls of `call` ("LoadLibraryA", "GetProcAddress") fail as for a
// system without the module or without the entry point.
void InjectModuleFailures(const char* call, int count);

}  // namespace platform
