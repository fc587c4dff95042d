/*
 * Turns errno values into Windows error numbers and stores them as the last error, looking at the
 * disk only to split ENOENT into two cases.
 */
#include "platform/file/file_error_posix.h"

#include <errno.h>
#include <sys/stat.h>

#include "platform/last_error.h"
#include "platform/win_error_posix.h"

namespace platform {

win::DWORD ErrorForPath(int error_number, const std::string& path) {
  if (error_number != ENOENT) return Win32ErrorFromErrno(error_number);
  std::string::size_type slash = path.find_last_of('/');
  // A bare name or one directly under the root has no directory worth testing; "/a/b/c" goes on to
  // test "/a/b".
  if (slash == std::string::npos || slash == 0) return win::ERROR_FILE_NOT_FOUND;
  struct stat info;
  std::string directory = path.substr(0, slash);
  if (stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return win::ERROR_FILE_NOT_FOUND;
  return win::ERROR_PATH_NOT_FOUND;
}

win::BOOL FailWith(win::DWORD error) {
  win::SetLastError(error);
  return win::FALSE;
}

}  // namespace platform
