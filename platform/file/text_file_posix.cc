#include "platform/file/text_file.h"

#include <errno.h>

#include "platform/last_error.h"
#include "platform/win_error_posix.h"

namespace platform {

std::FILE* TextFile::OpenStream(const std::string& path, Mode mode) {
  const char* how = mode == Mode::kRead ? "rbe" : mode == Mode::kWrite ? "wbe" : "abe";
  std::FILE* stream = std::fopen(path.c_str(), how);
  if (stream == nullptr) win::SetLastError(Win32ErrorFromErrno(errno));
  return stream;
}

}  // namespace platform
