/*
 * Passes on the version word that Windows itself reports, its width checked at compile time.
 */
#include "platform/system/version.h"

#include <windows.h>

static_assert(sizeof(::DWORD) == sizeof(win::DWORD), "win::DWORD is Windows' DWORD");

namespace win {

DWORD SystemVersionWord() {
  return static_cast<DWORD>(::GetVersion());
}

}  // namespace win
