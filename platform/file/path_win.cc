// Windows' file systems already take '\' and '/' alike and find names without regard to case, so
// a path names what it names as it is spelled.
#include "platform/file/path.h"

namespace platform {

std::string ResolvePath(std::string_view path) {
  return ToPosixSeparators(path);
}

}  // namespace platform
