// File version resources: GetFileVersionInfoSizeA, GetFileVersionInfoA, VerQueryValueA.
//
// The file is a Windows PE file. A name with a directory is a Windows path (platform/file/path.h);
// a bare name is looked up like a program (platform/process/program_lookup.h: the calling program's
// directory, the current directory, then PATH, with ".exe" tried for a name without extension).
//
// GetFileVersionInfoSizeA gives the size of the buffer GetFileVersionInfoA needs: the version block
// and, behind it, room for the ANSI copies of its strings that VerQueryValueA hands out (as the
// ANSI calls of Windows do, a string value comes back as a NUL-terminated ANSI string inside the
// caller's buffer; characters beyond Latin-1 become '?'). A string's length counts its characters
// and the NUL; binary values count bytes. Failures: ERROR_FILE_NOT_FOUND, ERROR_BAD_EXE_FORMAT (not
// a PE file), ERROR_RESOURCE_TYPE_NOT_FOUND (no version resource), ERROR_INSUFFICIENT_BUFFER
// (GetFileVersionInfoA given less than the size asked for). VerQueryValueA of a missing value
// returns FALSE.
#pragma once

#include "platform/last_error.h"
#include "platform/win_types.h"

namespace win {

using PUINT = UINT*;

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

DWORD GetFileVersionInfoSizeA(LPCSTR file_name, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR file_name, DWORD handle, DWORD length, LPVOID data);
BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, PUINT length);

}  // namespace win
