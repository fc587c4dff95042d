/*
 * Folds errno values into Win32 error numbers through one stateless switch; several values share a
 * result, so the mapping cannot be reversed.
 */
#include "platform/win_error_posix.h"

#include <errno.h>

namespace platform {

win::DWORD Win32ErrorFromErrno(int error_number) {
  switch (error_number) {
    case 0:
      return win::ERROR_SUCCESS;
    case ENOENT:
      return win::ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return win::ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return win::ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ELIBBAD:
      return win::ERROR_BAD_EXE_FORMAT;
    case EEXIST:
      return win::ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
      return win::ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
      return win::ERROR_INVALID_HANDLE;
    case ENOSPC:
    case EDQUOT:
      return win::ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return win::ERROR_FILENAME_EXCED_RANGE;
    // On Linux EAGAIN has this same value, so it lands here too, and a separate case for it would
    // not compile.
    case EWOULDBLOCK:
      return win::ERROR_SHARING_VIOLATION;
    case EINVAL:
    case E2BIG:
    case ESPIPE:
    case EOVERFLOW:
      return win::ERROR_INVALID_PARAMETER;
    case ENOMEM:
      return win::ERROR_NOT_ENOUGH_MEMORY;
    case ENOTEMPTY:
      return win::ERROR_ACCESS_DENIED;
    case EIO:
      return win::ERROR_WRITE_FAULT;
    // An errno without a case becomes 1, which is nonzero, so an unmapped failure is not taken for
    // ERROR_SUCCESS.
    default:
      return win::ERROR_INVALID_FUNCTION;
  }
}

}  // namespace platform
