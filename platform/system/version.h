// The operating-system version word, as GetVersion reports it on Windows: bit 31 clear for the
// Windows NT family, set for Windows 95 and Win32s; the low word holds the major and minor version.
//
// Here it is the Windows 95 word 0xC3B60004, so that the controller runs with its Windows 95
// service mode. LUMIVOX_OS_VERSION=<hex word> (with or without 0x) replaces it, so that every kind
// can be reached; a value that is not a whole hexadecimal 32-bit number is ignored.
#pragma once

#include "platform/win_types.h"

namespace win {

constexpr DWORD kDefaultVersionWord = 0xC3B60004;

DWORD GetVersion();

}  // namespace win
