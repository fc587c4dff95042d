// Files with the Windows calls the system's code names: the existence test, the 16-bit style file
// calls (OpenFile, _llseek, _lread, _lwrite, _lclose), deletion and the current directory.
//
// Paths follow ResolvePath (platform/file/path.h): '\' and '/' both separate components, and a path
// that does not exist as spelled is resolved component by component without regard to case.
//
// Share modes: OF_SHARE_EXCLUSIVE holds an exclusive advisory lock while the file is open, the deny
// modes a shared one; OF_SHARE_COMPAT and OF_SHARE_DENY_NONE take none. A conflicting lock fails
// the open at once with ERROR_SHARING_VIOLATION, as Windows does.
//
// An HFILE is the descriptor of the open file; HFILE_ERROR (-1) marks a failure, with the reason in
// GetLastError().
#pragma once

#include "platform/last_error.h"
#include "platform/win_types.h"

namespace win {

using HFILE = int;
using CHAR = char;
constexpr HFILE HFILE_ERROR = -1;

constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;

// OpenFile styles.
constexpr UINT OF_READ = 0x00000000;
constexpr UINT OF_WRITE = 0x00000001;
constexpr UINT OF_READWRITE = 0x00000002;
constexpr UINT OF_SHARE_COMPAT = 0x00000000;
constexpr UINT OF_SHARE_EXCLUSIVE = 0x00000010;
constexpr UINT OF_SHARE_DENY_WRITE = 0x00000020;
constexpr UINT OF_SHARE_DENY_READ = 0x00000030;
constexpr UINT OF_SHARE_DENY_NONE = 0x00000040;
constexpr UINT OF_PARSE = 0x00000100;
constexpr UINT OF_DELETE = 0x00000200;
constexpr UINT OF_CREATE = 0x00001000;
constexpr UINT OF_EXIST = 0x00004000;

constexpr int OFS_MAXPATHNAME = 128;

struct OFSTRUCT {
  BYTE cBytes;
  BYTE fFixedDisk;
  WORD nErrCode;
  WORD Reserved1;
  WORD Reserved2;
  CHAR szPathName[OFS_MAXPATHNAME];
};
using LPOFSTRUCT = OFSTRUCT*;

// _llseek origins.
constexpr int FILE_BEGIN = 0;
constexpr int FILE_CURRENT = 1;
constexpr int FILE_END = 2;

// The attributes of a file or directory, or INVALID_FILE_ATTRIBUTES (ERROR_FILE_NOT_FOUND, or
// ERROR_PATH_NOT_FOUND when a directory on the way is missing).
DWORD GetFileAttributesA(LPCSTR file_name);

// Opens, creates (OF_CREATE truncates an existing file), tests (OF_EXIST: returns a positive value
// and keeps nothing open) or deletes (OF_DELETE) a file. The resolved path is stored in
// reopen_buffer->szPathName (cut to fit) and the error number in nErrCode.
HFILE OpenFile(LPCSTR file_name, LPOFSTRUCT reopen_buffer, UINT style);

// Returns the new position, or HFILE_ERROR.
LONG _llseek(HFILE file, LONG offset, int origin);
// Return the number of bytes moved, or HFILE_ERROR as an unsigned value. _lwrite writes every byte
// or fails.
UINT _lread(HFILE file, LPVOID buffer, UINT bytes);
UINT _lwrite(HFILE file, LPCSTR buffer, UINT bytes);
// Returns 0, or HFILE_ERROR for a handle that is not open.
HFILE _lclose(HFILE file);

BOOL DeleteFileA(LPCSTR file_name);

// MoveFileExA flags.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;

// Renames a file in one step: a reader sees the old file or the new one, never a mix. An existing
// `new_file_name` is replaced only with MOVEFILE_REPLACE_EXISTING (else ERROR_ALREADY_EXISTS), and
// never when it is a directory or read-only (ERROR_ACCESS_DENIED), as Windows refuses both.
// MOVEFILE_WRITE_THROUGH returns only once the file's data and the rename are on the disk, so that
// a power cut leaves one of the two whole. A missing `existing_file_name` fails with
// ERROR_FILE_NOT_FOUND; the two names must lie on one file system.
BOOL MoveFileExA(LPCSTR existing_file_name, LPCSTR new_file_name, DWORD flags);

// The current directory is process-wide, as on Windows. GetCurrentDirectoryA returns the length
// copied (without the zero), or the size needed (with the zero) when the buffer is too small.
DWORD GetCurrentDirectoryA(DWORD buffer_length, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path_name);

}  // namespace win
