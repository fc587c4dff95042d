// What the Windows twins of the file, directory and link calls share.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace platform {

// Sets the thread's last error to Windows' own for the call that just failed, and returns FALSE.
win::BOOL FailWithSystemError();

// Sets the thread's last error and returns FALSE.
win::BOOL FailWith(win::DWORD error);

// Whether `path` starts at a root: a drive's ("C:\", "C:/") or the current drive's ('\', '/',
// which a network path "\\server\share" starts with too).
bool IsAbsolutePath(const std::string& path);

// The absolute path that `path` names, with '/' separators as ResolvePath gives them; `path` itself
// when Windows cannot tell.
std::string FullPath(const std::string& path);

// Windows' text for an error number, on one line.
std::string SystemErrorText(win::DWORD error);

}  // namespace platform
