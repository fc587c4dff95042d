// The Win32 error number that stands for a POSIX errno value, for the platform's implementation
// files. Areas whose calls give an errno a meaning of their own handle those cases first.
#pragma once

#include "platform/win_types.h"

namespace platform {

win::DWORD Win32ErrorFromErrno(int error_number);

}  // namespace platform
