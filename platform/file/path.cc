#include "platform/file/path.h"

namespace platform {

std::string ToPosixSeparators(std::string_view path) {
  std::string result(path);
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

}  // namespace platform
