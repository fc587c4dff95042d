// The Windows error numbers of failed file calls, shared by the file, directory and link calls.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace platform {

// The error of a call on `path` that failed with `error_number`: ENOENT is a missing file when its
// directory exists, and a missing path otherwise.
win::DWORD ErrorForPath(int error_number, const std::string& path);

// Sets the thread's last error and returns FALSE.
win::BOOL FailWith(win::DWORD error);

}  // namespace platform
