// The per-thread last error of the Windows calls.
#pragma once

#include "platform/win_types.h"

namespace win {

DWORD GetLastError();
void SetLastError(DWORD error);

}  // namespace win
