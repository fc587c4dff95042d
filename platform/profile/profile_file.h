// The operating system's part of the profile calls (platform/profile/profile.h): where a profile
// named by the program lies, reading it whole and replacing it whole.
#pragma once

#include <optional>
#include <string>

#include "platform/win_types.h"

namespace platform {

// The file a profile name means: a Windows path, or for a bare name the per-user folder that plays
// the Windows folder's part.
std::string ProfilePath(const char* file_name);

// The file's bytes; "" for a missing file; nullopt with the Win32 error in `error` when it exists
// and cannot be read.
std::optional<std::string> ReadProfileFile(const std::string& path, win::DWORD* error);

// Replaces the file by one holding `text`, in one step: a crash leaves the old file or the new one.
// A missing folder is ERROR_PATH_NOT_FOUND; false with the Win32 error in `error`.
bool ReplaceProfileFile(const std::string& path, const std::string& text, win::DWORD* error);

}  // namespace platform
