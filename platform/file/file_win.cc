// The file calls over kernel32's CreateFileA and its kin, with Windows' share modes, which refuse
// more than the advisory locks of the POSIX twin: an exclusive holder keeps every other opener out,
// and a second opener may not ask for what the first one's mode denies.
#include "platform/file/file_api.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/file/file_internal_win.h"

static_assert(sizeof(::DWORD) == sizeof(win::DWORD), "win::DWORD is Windows' DWORD");

namespace {

bool IsEmpty(const char* path) {
  return path == nullptr || *path == '\0';
}

// The failure of a call that returns HFILE_ERROR, with Windows' reason as the thread's last error:
// a handle the call may not use (one opened for reading, for a write) is an invalid one to it.
win::HFILE FailedHandle() {
  const ::DWORD error = ::GetLastError();
  win::SetLastError(error == ERROR_ACCESS_DENIED ? ERROR_INVALID_HANDLE : error);
  return HFILE_ERROR;
}

win::DWORD SystemError() {
  return static_cast<win::DWORD>(::GetLastError());
}

// An HFILE holds the file's handle; Windows handles fit in 32 bits, as they must for 32-bit
// processes to share them.
win::HFILE ToHfile(HANDLE handle) {
  return static_cast<win::HFILE>(reinterpret_cast<std::intptr_t>(handle));
}

HANDLE FromHfile(win::HFILE file) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(file));
}

::DWORD Access(win::UINT style) {
  // A file that is created can always be written.
  if ((style & OF_CREATE) != 0 && (style & 0x3) == OF_READ) return GENERIC_READ | GENERIC_WRITE;
  switch (style & 0x3) {
    case OF_WRITE:
      return GENERIC_WRITE;
    case OF_READWRITE:
      return GENERIC_READ | GENERIC_WRITE;
    default:
      return GENERIC_READ;
  }
}

::DWORD ShareMode(win::UINT style) {
  switch (style & 0x70) {
    case OF_SHARE_EXCLUSIVE:
      return 0;
    case OF_SHARE_DENY_WRITE:
      return FILE_SHARE_READ;
    case OF_SHARE_DENY_READ:
      return FILE_SHARE_WRITE;
    default:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

void FillReopenBuffer(win::LPOFSTRUCT reopen_buffer, const std::string& path, win::DWORD error) {
  std::memset(reopen_buffer, 0, sizeof *reopen_buffer);
  reopen_buffer->cBytes = static_cast<win::BYTE>(sizeof(win::OFSTRUCT));
  reopen_buffer->fFixedDisk = 1;
  reopen_buffer->nErrCode = static_cast<win::WORD>(error);
  const std::size_t length = std::min(path.size(), sizeof reopen_buffer->szPathName - 1);
  std::memcpy(reopen_buffer->szPathName, path.data(), length);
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
  const std::string path = IsEmpty(file_name) ? std::string() : platform::FullPath(file_name);
  auto finish = [&](HFILE result, DWORD error) {
    if (reopen_buffer != nullptr) FillReopenBuffer(reopen_buffer, path, error);
    if (error != ERROR_SUCCESS) SetLastError(error);
    return error == ERROR_SUCCESS ? result : HFILE_ERROR;
  };
  if (IsEmpty(file_name)) return finish(HFILE_ERROR, ERROR_PATH_NOT_FOUND);
  if (style & OF_PARSE) return finish(0, ERROR_SUCCESS);
  if (style & OF_DELETE) {
    return finish(1, ::DeleteFileA(file_name) ? ERROR_SUCCESS : SystemError());
  }
  const ::DWORD attributes = ::GetFileAttributesA(file_name);
  if (style & OF_EXIST) {
    if (attributes == INVALID_FILE_ATTRIBUTES) return finish(HFILE_ERROR, SystemError());
    return finish(1, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? DWORD{ERROR_ACCESS_DENIED}
                                                                  : DWORD{ERROR_SUCCESS});
  }
  // A directory opens for reading; the contract is for files.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return finish(HFILE_ERROR, ERROR_ACCESS_DENIED);
  }
  // Windows' share modes: the file is refused to whoever asks for what its holders deny, and
  // OF_CREATE empties it only once the open has been admitted.
  HANDLE file = ::CreateFileA(file_name, Access(style), ShareMode(style), nullptr,
                              (style & OF_CREATE) != 0 ? CREATE_ALWAYS : OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return finish(HFILE_ERROR, SystemError());
  return finish(ToHfile(file), ERROR_SUCCESS);
}

LONG _llseek(HFILE file, LONG offset, int origin) {
  if (origin != FILE_BEGIN && origin != FILE_CURRENT && origin != FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HFILE_ERROR;
  }
  ::LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  ::LARGE_INTEGER position{};
  if (!::SetFilePointerEx(FromHfile(file), distance, &position, static_cast<::DWORD>(origin))) {
    return FailedHandle();
  }
  if (position.QuadPart > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HFILE_ERROR;
  }
  return static_cast<LONG>(position.QuadPart);
}

UINT _lread(HFILE file, LPVOID buffer, UINT bytes) {
  UINT total = 0;
  auto* out = static_cast<char*>(buffer);
  while (total < bytes) {
    ::DWORD n = 0;
    if (!::ReadFile(FromHfile(file), out + total, bytes - total, &n, nullptr)) {
      return static_cast<UINT>(FailedHandle());
    }
    if (n == 0) break;
    total += n;
  }
  return total;
}

UINT _lwrite(HFILE file, LPCSTR buffer, UINT bytes) {
  UINT total = 0;
  while (total < bytes) {
    ::DWORD n = 0;
    if (!::WriteFile(FromHfile(file), buffer + total, bytes - total, &n, nullptr)) {
      return static_cast<UINT>(FailedHandle());
    }
    if (n == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return static_cast<UINT>(HFILE_ERROR);
    }
    total += n;
  }
  return total;
}

HFILE _lclose(HFILE file) {
  if (file < 0 || !::CloseHandle(FromHfile(file))) {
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
  // Windows refuses to replace a directory or a read-only file; Wine replaces them.
  ::DWORD target = ::GetFileAttributesA(new_file_name);
  if (target != INVALID_FILE_ATTRIBUTES && (flags & MOVEFILE_REPLACE_EXISTING) != 0 &&
      (target & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return platform::FailWith(ERROR_ACCESS_DENIED);
  }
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
  if (::SetCurrentDirectoryA(path_name)) return TRUE;
  // A directory that is not there is a missing path, whichever name of it is missing.
  const ::DWORD error = ::GetLastError();
  return platform::FailWith(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
}

}  // namespace win
