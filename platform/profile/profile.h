// Profile (.ini) files: GetPrivateProfileIntA, GetPrivateProfileStringA,
// WritePrivateProfileStringA.
//
// The file's text follows platform/profile/profile_document.h. The file name is a Windows path
// (platform/file/path.h); a bare name without any directory means the per-user directory that plays
// the Windows directory's part: $XDG_CONFIG_HOME/lumivox (else ~/.config/lumivox).
//
// Reading: a missing or unreadable file reads as an empty profile. GetPrivateProfileStringA copies
// at most size-1 characters and a NUL and returns the count copied; a null section lists the
// section names and a null key the section's keys, each NUL-terminated with one more NUL at the end
// (truncated to fit, returning size-2). A null default is "", and the default loses its trailing
// blanks. GetPrivateProfileIntA returns the default when the key is missing or empty, else the
// number at the start of the value (platform::ParseProfileInteger).
//
// Writing: a null value deletes the key, a null key deletes the section; else the key is set
// (section and key created as needed). The file is replaced as a whole by an atomic rename, so a
// crash leaves either the old or the new file; its permissions stay. A file that exists but cannot
// be read is not touched (ERROR_ACCESS_DENIED); a missing directory gives ERROR_PATH_NOT_FOUND.
// Names or values that would break the file's lines (line breaks, ']' in a section, '=' in a key)
// are refused with ERROR_INVALID_PARAMETER and change nothing. Of two writers at the same moment
// each replaces the file whole, and the later one wins.
#pragma once

#include "platform/last_error.h"
#include "platform/win_types.h"

namespace win {

UINT GetPrivateProfileIntA(LPCSTR app_name, LPCSTR key_name, INT default_value, LPCSTR file_name);

DWORD GetPrivateProfileStringA(LPCSTR app_name, LPCSTR key_name, LPCSTR default_value,
                               LPSTR returned_string, DWORD size, LPCSTR file_name);

BOOL WritePrivateProfileStringA(LPCSTR app_name, LPCSTR key_name, LPCSTR string, LPCSTR file_name);

}  // namespace win
