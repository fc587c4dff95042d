/*
 * Provides the Windows file calls on top of POSIX descriptors: attributes, opening, reading,
 * writing, seeking, deleting, renaming and the current directory. Names have their separators
 * converted and, where needed, their case resolved before they reach the system. OpenFile yields
 * the descriptor that _llseek, _lread and _lwrite work on, all sharing its one file position,
 * until _lclose ends it. Failures go from errno to the thread's last error, and OpenFile also
 * records them in the caller's reopen buffer.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file/file_api.h"
#include "platform/file/file_error_posix.h"
#include "platform/file/path.h"
#include "platform/win_error_posix.h"

namespace platform {
namespace {

// The buffer is optional, so callers pass theirs on without a test. A path longer than 127
// characters is cut to leave room for the zero.
void FillReopenBuffer(win::LPOFSTRUCT reopen_buffer, const std::string& path, win::DWORD error) {
  if (reopen_buffer == nullptr) return;
  reopen_buffer->cBytes = static_cast<win::BYTE>(sizeof(win::OFSTRUCT));
  reopen_buffer->fFixedDisk = 1;
  reopen_buffer->nErrCode = static_cast<win::WORD>(error);
  reopen_buffer->Reserved1 = 0;
  reopen_buffer->Reserved2 = 0;
  std::size_t length = std::min(path.size(), static_cast<std::size_t>(win::OFS_MAXPATHNAME - 1));
  std::memcpy(reopen_buffer->szPathName, path.data(), length);
  reopen_buffer->szPathName[length] = '\0';
}

int OpenFlags(win::UINT style) {
  int flags;
  // The low two bits hold the access mode; the unused value 3 falls to the default and opens for
  // reading.
  switch (style & 0x3) {
    case win::OF_WRITE:
      flags = O_WRONLY;
      break;
    case win::OF_READWRITE:
      flags = O_RDWR;
      break;
    default:
      flags = O_RDONLY;
      break;
  }
  if (style & win::OF_CREATE) {
    flags |= O_CREAT | O_TRUNC;
    // A file that is created can always be written.
    if ((flags & O_ACCMODE) == O_RDONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
  }
  return flags | O_CLOEXEC;
}

// The advisory lock that stands for the share mode, or 0 for none.
int ShareLock(win::UINT style) {
  // The share mode is one number in bits 4 to 6, not a set of flags: OF_SHARE_DENY_READ (0x30)
  // contains the bits of both 0x10 and 0x20, so the whole field must be compared.
  switch (style & 0x70) {
    case win::OF_SHARE_EXCLUSIVE:
      return LOCK_EX;
    case win::OF_SHARE_DENY_WRITE:
    case win::OF_SHARE_DENY_READ:
      return LOCK_SH;
    default:
      return 0;
  }
}

}  // namespace
}  // namespace platform

namespace win {

DWORD GetFileAttributesA(LPCSTR file_name) {
  if (file_name == nullptr || *file_name == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  // The path as spelled is tried first: resolving it costs a directory scan per component.
  std::string path = platform::ToPosixSeparators(file_name);
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    path = platform::ResolvePath(path);
    if (stat(path.c_str(), &info) != 0) {
      SetLastError(platform::ErrorForPath(errno, path));
      return INVALID_FILE_ATTRIBUTES;
    }
  }
  DWORD attributes = 0;
  if (S_ISDIR(info.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // Read-only reflects the owner's write bit alone, not whether this process could write the file.
  if ((info.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  // FILE_ATTRIBUTE_NORMAL is valid only by itself, so it is set just when nothing else applies.
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return attributes;
}

HFILE OpenFile(LPCSTR file_name, LPOFSTRUCT reopen_buffer, UINT style) {
  if (file_name == nullptr || *file_name == '\0') {
    platform::FillReopenBuffer(reopen_buffer, "", ERROR_PATH_NOT_FOUND);
    SetLastError(ERROR_PATH_NOT_FOUND);
    return HFILE_ERROR;
  }
  std::string path = platform::ToPosixSeparators(file_name);
  // Captures path by reference, so the buffer receives the path as it stands at the failure,
  // resolved or not.
  auto fail = [&](DWORD error) {
    platform::FillReopenBuffer(reopen_buffer, path, error);
    SetLastError(error);
    return HFILE_ERROR;
  };

  // The three styles that return early need the resolved name at once. Of several given together,
  // OF_PARSE wins over OF_DELETE, and that over OF_EXIST.
  if (style & (OF_PARSE | OF_DELETE | OF_EXIST)) path = platform::ResolvePath(path);
  if (style & OF_PARSE) {
    platform::FillReopenBuffer(reopen_buffer, path, ERROR_SUCCESS);
    return 0;
  }
  if (style & OF_DELETE) {
    if (unlink(path.c_str()) != 0) return fail(platform::ErrorForPath(errno, path));
    platform::FillReopenBuffer(reopen_buffer, path, ERROR_SUCCESS);
    return 1;
  }
  if (style & OF_EXIST) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return fail(platform::ErrorForPath(errno, path));
    if (S_ISDIR(info.st_mode)) return fail(ERROR_ACCESS_DENIED);
    platform::FillReopenBuffer(reopen_buffer, path, ERROR_SUCCESS);
    // The 1 only means success and is no descriptor; handing it to _lclose would close standard
    // output.
    return 1;
  }

  // The path as spelled is tried first, and without O_CREAT, so that a file that exists under
  // another case is opened rather than created beside it; resolving costs a directory scan.
  const int flags = platform::OpenFlags(style) & ~O_TRUNC;
  int fd = open(path.c_str(), flags & ~O_CREAT);
  // Only a missing name or directory is worth a second try. Other errors, such as a refused
  // permission, come from a file that was found and are reported as they are. The second open
  // carries O_CREAT when OF_CREATE asked for it, with 0666 reduced by the umask.
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    path = platform::ResolvePath(path);
    fd = open(path.c_str(), flags, 0666);
  }
  if (fd < 0) return fail(platform::ErrorForPath(errno, path));
  // Opening a directory for reading succeeds; for files only.
  struct stat info;
  // Opening a directory for writing already fails in open(), so only read-only descriptors need
  // the test.
  if ((flags & O_ACCMODE) == O_RDONLY && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    return fail(ERROR_ACCESS_DENIED);
  }
  // The share lock comes before the truncation of OF_CREATE, so that a file another opener holds
  // exclusively is not emptied under it.
  if (int lock = platform::ShareLock(style); lock != 0) {
    // LOCK_NB makes a conflict fail now instead of waiting. The lock belongs to the open file and
    // goes when its last descriptor is closed, so no call unlocks it.
    if (flock(fd, lock | LOCK_NB) != 0) {
      int error_number = errno;
      close(fd);
      return fail(platform::Win32ErrorFromErrno(error_number));
    }
  }
  if ((style & OF_CREATE) && ftruncate(fd, 0) != 0) {
    int error_number = errno;
    close(fd);
    return fail(platform::Win32ErrorFromErrno(error_number));
  }
  platform::FillReopenBuffer(reopen_buffer, path, ERROR_SUCCESS);
  return fd;
}

LONG _llseek(HFILE file, LONG offset, int origin) {
  int whence;
  switch (origin) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return HFILE_ERROR;
  }
  off_t position = lseek(file, offset, whence);
  if (position < 0) {
    SetLastError(platform::Win32ErrorFromErrno(errno));
    return HFILE_ERROR;
  }
  if (position > LONG_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HFILE_ERROR;
  }
  return static_cast<LONG>(position);
}

// Keeps reading until the request is filled, since read() may return less than asked, for instance
// from a pipe. A count below bytes therefore means the end of the file. An error after some bytes
// still returns HFILE_ERROR, though the file position has moved.
UINT _lread(HFILE file, LPVOID buffer, UINT bytes) {
  UINT total = 0;
  auto* out = static_cast<char*>(buffer);
  while (total < bytes) {
    ssize_t n = read(file, out + total, bytes - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastError(platform::Win32ErrorFromErrno(errno));
      return static_cast<UINT>(HFILE_ERROR);
    }
    if (n == 0) break;
    total += static_cast<UINT>(n);
  }
  return total;
}

UINT _lwrite(HFILE file, LPCSTR buffer, UINT bytes) {
  UINT total = 0;
  while (total < bytes) {
    ssize_t n = write(file, buffer + total, bytes - total);
    if (n < 0 && errno == EINTR) continue;
    // A write that moves nothing counts as a failure, as repeating it could loop without end. With
    // bytes at 0 the loop never starts and 0 is returned.
    if (n <= 0) {
      SetLastError(n < 0 ? platform::Win32ErrorFromErrno(errno) : ERROR_WRITE_FAULT);
      return static_cast<UINT>(HFILE_ERROR);
    }
    total += static_cast<UINT>(n);
  }
  return total;
}

HFILE _lclose(HFILE file) {
  if (file < 0 || close(file) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return HFILE_ERROR;
  }
  return 0;
}

BOOL DeleteFileA(LPCSTR file_name) {
  if (file_name == nullptr || *file_name == '\0') return platform::FailWith(ERROR_PATH_NOT_FOUND);
  std::string path = platform::ResolvePath(file_name);
  struct stat info;
  // lstat does not follow links, so a link to a directory is removed as a link, and only a real
  // directory is refused.
  if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return platform::FailWith(ERROR_ACCESS_DENIED);
  }
  if (unlink(path.c_str()) != 0) return platform::FailWith(platform::ErrorForPath(errno, path));
  return TRUE;
}

BOOL MoveFileExA(LPCSTR existing_file_name, LPCSTR new_file_name, DWORD flags) {
  if (existing_file_name == nullptr || *existing_file_name == '\0' || new_file_name == nullptr ||
      *new_file_name == '\0') {
    return platform::FailWith(ERROR_PATH_NOT_FOUND);
  }
  std::string from = platform::ResolvePath(existing_file_name);
  std::string to = platform::ResolvePath(new_file_name);
  struct stat info;
  // lstat again: a symbolic link is renamed itself, even when what it points to is missing.
  if (lstat(from.c_str(), &info) != 0) return platform::FailWith(platform::ErrorForPath(errno, from));
  if (S_ISDIR(info.st_mode)) return platform::FailWith(ERROR_ACCESS_DENIED);
  if (stat(to.c_str(), &info) == 0) {
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) return platform::FailWith(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(info.st_mode) || (info.st_mode & S_IWUSR) == 0) {
      return platform::FailWith(ERROR_ACCESS_DENIED);
    }
  }
  // The data must reach the disk before the rename does. In the other order a power cut could
  // leave the new name on a file whose contents were never written.
  if ((flags & MOVEFILE_WRITE_THROUGH) != 0) {
    int fd = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    bool synced = fd >= 0 && fsync(fd) == 0;
    // Taken before close(), which may overwrite errno.
    int error = errno;
    if (fd >= 0) close(fd);
    if (!synced) return platform::FailWith(platform::ErrorForPath(error, from));
  }
  if (rename(from.c_str(), to.c_str()) != 0) {
    return platform::FailWith(platform::ErrorForPath(errno, to));
  }
  if ((flags & MOVEFILE_WRITE_THROUGH) != 0) {
    std::string::size_type slash = to.find_last_of('/');
    // The rename is recorded in the directory, which needs its own sync: "a/b.txt" gives "a",
    // "/b.txt" gives "/", and "b.txt" gives ".".
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
  }
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD buffer_length, LPSTR buffer) {
  char path[PATH_MAX];
  if (getcwd(path, sizeof path) == nullptr) {
    SetLastError(platform::Win32ErrorFromErrno(errno));
    return 0;
  }
  DWORD length = static_cast<DWORD>(std::strlen(path));
  // The buffer must also hold the zero. For "/tmp", length is 4: a buffer of 4 returns 5 and is
  // left untouched, a buffer of 5 is filled and returns 4.
  if (buffer == nullptr || buffer_length <= length) return length + 1;
  std::memcpy(buffer, path, length + 1);
  return length;
}

BOOL SetCurrentDirectoryA(LPCSTR path_name) {
  if (path_name == nullptr || *path_name == '\0') return platform::FailWith(ERROR_PATH_NOT_FOUND);
  std::string path = platform::ResolvePath(path_name);
  if (chdir(path.c_str()) != 0) {
    // The name itself is a directory here, so a missing last component is a missing path, not a
    // missing file.
    return platform::FailWith(errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                              : platform::Win32ErrorFromErrno(errno));
  }
  return TRUE;
}

}  // namespace win
