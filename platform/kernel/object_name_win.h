// Where the named kernel objects of this platform live among Windows' own: the names that
// processes give are case-sensitive and at most 259 characters, as on every platform, and each is
// prefixed with LUMIVOX_OBJECT_PREFIX when that is set (after a "Global\" or "Local\" that names
// the namespace), so that parallel test processes and what they start have names of their own in
// the one namespace of the session. Internal to platform/'s Windows sources.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace platform {

struct ObjectNameResult {
  win::DWORD error = 0;  // ERROR_SUCCESS, or why there is no name
  std::wstring name;     // empty: unnamed
};

// The system's name for an object that a process names `name` (null or empty: unnamed), or
// ERROR_FILENAME_EXCED_RANGE for a name that is too long.
ObjectNameResult SystemObjectName(win::LPCSTR name);

// The name that a process gave an object whose name the system reports as `system_name` (a name
// without its namespace directory), or nothing when it is not of this process's prefix.
bool NameInOwnNamespace(const std::wstring& system_name, std::string* name);

}  // namespace platform
