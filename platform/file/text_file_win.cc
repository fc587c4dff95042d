#include "platform/file/text_file.h"

#include <cstdlib>

#include "platform/last_error.h"

namespace platform {

std::FILE* TextFile::OpenStream(const std::string& path, Mode mode) {
  // 'N' keeps the stream from the programs this one starts.
  const char* how = mode == Mode::kRead ? "rbN" : mode == Mode::kWrite ? "wbN" : "abN";
  std::FILE* stream = std::fopen(path.c_str(), how);
  // The C library keeps the system's own error of the failed open.
  if (stream == nullptr) win::SetLastError(static_cast<win::DWORD>(_doserrno));
  return stream;
}

}  // namespace platform
