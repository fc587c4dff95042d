#include "platform/last_error.h"

#include <windows.h>

// Windows keeps the last error of each thread itself: the twins' calls of the real API set it, and
// the code above reads it through win::GetLastError as it would read ::GetLastError.
namespace win {

DWORD GetLastError() {
  static_assert(sizeof(DWORD) == sizeof(::DWORD));
  return static_cast<DWORD>(::GetLastError());
}

void SetLastError(DWORD error) {
  ::SetLastError(static_cast<::DWORD>(error));
}

}  // namespace win
