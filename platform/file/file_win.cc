// The file calls over kernel32's own: OpenFile and the _l* calls are still there, with Windows'
// share modes (which refuse more than the advisory locks of the POSIX twin: an exclusive holder
// keeps every other opener out).
#include "platform/file/file_api.h"

#include <windows.h>

#include <cstring>

#include "platform/file/file_internal_win.h"

static_assert(sizeof(::OFSTRUCT) == sizeof(win::OFSTRUCT), "OFSTRUCT is Windows' own");
static_assert(sizeof(::HFILE) == sizeof(win::HFILE), "an HFILE is an int");
static_assert(sizeof(::DWORD) == sizeof(win::DWORD), "win::DWORD is Windows' DWORD");

namespace {

bool IsEmpty(const char* path) {
  return path == nullptr || *path == '\0';
}

// The failure of a call that returns HFILE_ERROR, with Windows' reason as the thread's last error.
win::HFILE FailedHandle() {
  platform::FailWithSystemError();
  return HFILE_ERROR;
}

}  // namespace

namespace win {

DWORD GetFileAttributesA(LPCSTR file_name) {
  if (IsEmpty(file_name)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  ::DWORD native = ::GetFileAttributesA(file_name);
  if (native == INVALID_FILE_ATTRIBUTES) {
    platform::FailWithSystemError();
    return INVALID_FILE_ATTRIBUTES;
  }
  // The attributes the system's code asks about; the archive bit and the like say nothing to it.
  DWORD attributes =
      native & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

HFILE OpenFile(LPCSTR file_name, LPOFSTRUCT reopen_buffer, UINT style) {
  ::OFSTRUCT native{};
  if (IsEmpty(file_name)) {
    if (reopen_buffer != nullptr) {
      std::memset(reopen_buffer, 0, sizeof *reopen_buffer);
      reopen_buffer->cBytes = sizeof *reopen_buffer;
      reopen_buffer->nErrCode = ERROR_PATH_NOT_FOUND;
    }
    SetLastError(ERROR_PATH_NOT_FOUND);
    return HFILE_ERROR;
  }
  ::HFILE file = ::OpenFile(file_name, &native, style);
  const ::DWORD error = file == HFILE_ERROR ? ::GetLastError() : ERROR_SUCCESS;
  if (reopen_buffer != nullptr) std::memcpy(reopen_buffer, &native, sizeof native);
  if (file == HFILE_ERROR) {
    SetLastError(static_cast<DWORD>(error));
    return HFILE_ERROR;
  }
  // A directory opens for reading; the contract is for files.
  const ::DWORD attributes = ::GetFileAttributesA(file_name);
  if ((style & (OF_EXIST | OF_DELETE | OF_PARSE)) == 0 && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::_lclose(file);
    if (reopen_buffer != nullptr) reopen_buffer->nErrCode = ERROR_ACCESS_DENIED;
    SetLastError(ERROR_ACCESS_DENIED);
    return HFILE_ERROR;
  }
  return (style & (OF_EXIST | OF_DELETE)) != 0 ? 1 : file;
}

LONG _llseek(HFILE file, LONG offset, int origin) {
  if (origin != FILE_BEGIN && origin != FILE_CURRENT && origin != FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HFILE_ERROR;
  }
  ::LONG position = ::_llseek(file, offset, origin);
  if (position == HFILE_ERROR) return FailedHandle();
  return static_cast<LONG>(position);
}

UINT _lread(HFILE file, LPVOID buffer, UINT bytes) {
  UINT total = 0;
  auto* out = static_cast<char*>(buffer);
  while (total < bytes) {
    ::UINT n = ::_lread(file, out + total, bytes - total);
    if (n == static_cast<::UINT>(HFILE_ERROR)) return static_cast<UINT>(FailedHandle());
    if (n == 0) break;
    total += n;
  }
  return total;
}

UINT _lwrite(HFILE file, LPCSTR buffer, UINT bytes) {
  UINT total = 0;
  while (total < bytes) {
    ::UINT n = ::_lwrite(file, buffer + total, bytes - total);
    if (n == static_cast<::UINT>(HFILE_ERROR)) return static_cast<UINT>(FailedHandle());
    if (n == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return static_cast<UINT>(HFILE_ERROR);
    }
    total += n;
  }
  return total;
}

HFILE _lclose(HFILE file) {
  if (file < 0 || ::_lclose(file) == HFILE_ERROR) {
    SetLastError(ERROR_INVALID_HANDLE);
    return HFILE_ERROR;
  }
  return 0;
}

BOOL DeleteFileA(LPCSTR file_name) {
  if (IsEmpty(file_name)) return platform::FailWith(ERROR_PATH_NOT_FOUND);
  return ::DeleteFileA(file_name) ? TRUE : platform::FailWithSystemError();
}

BOOL MoveFileExA(LPCSTR existing_file_name, LPCSTR new_file_name, DWORD flags) {
  if (IsEmpty(existing_file_name) || IsEmpty(new_file_name)) {
    return platform::FailWith(ERROR_PATH_NOT_FOUND);
  }
  // Windows renames directories too; the contract is for files.
  ::DWORD attributes = ::GetFileAttributesA(existing_file_name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return platform::FailWithSystemError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return platform::FailWith(ERROR_ACCESS_DENIED);
  return ::MoveFileExA(existing_file_name, new_file_name, flags) ? TRUE
                                                                 : platform::FailWithSystemError();
}

DWORD GetCurrentDirectoryA(DWORD buffer_length, LPSTR buffer) {
  ::DWORD length = ::GetCurrentDirectoryA(buffer == nullptr ? 0 : buffer_length, buffer);
  if (length == 0) platform::FailWithSystemError();
  return static_cast<DWORD>(length);
}

BOOL SetCurrentDirectoryA(LPCSTR path_name) {
  if (IsEmpty(path_name)) return platform::FailWith(ERROR_PATH_NOT_FOUND);
  return ::SetCurrentDirectoryA(path_name) ? TRUE : platform::FailWithSystemError();
}

}  // namespace win
