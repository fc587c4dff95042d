// Windows-style paths on a POSIX file system.
//
// '\' and '/' both separate components. A path that exists as spelled is used as it is; otherwise
// each component is looked up in its directory without regard to the case of ASCII letters (an
// exact match wins over one that differs in case; among several that differ only in case the first
// in byte order wins). Components from the first one that matches nothing onwards are kept as
// given, so a new file keeps the case it was given.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `path` with every '\' turned into '/'; touches nothing.
std::string ToPosixSeparators(std::string_view path);

// The POSIX path that `path` names (see above). An empty path stays empty.
std::string ResolvePath(std::string_view path);

}  // namespace platform
