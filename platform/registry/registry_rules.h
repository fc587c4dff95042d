// What the registry calls of every backend share: how a failure unwinds to the API function, how
// names fold, how key paths and value names are checked, and how names and values are handed to
// the caller's buffers (registry.h says the rules).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

#pragma GCC visibility push(hidden)

namespace win::registry_internal {

// Unwinds an operation to its API function, which returns the error number.
struct RegistryError {
  LONG code;
};

[[noreturn]] inline void Fail(LONG code) {
  throw RegistryError{code};
}

// Windows folds registry names by upper-casing; for ASCII letters lower-casing is the same
// relation.
std::string Fold(std::string_view name);

// Splits a key path into its names. A null or empty path is the key itself; one trailing '\' is
// allowed, as Windows allows it. A leading '\' or an empty name: ERROR_BAD_PATHNAME; a name longer
// than REG_MAX_KEY_NAME: ERROR_INVALID_PARAMETER.
std::vector<std::string> SplitPath(LPCSTR path);

// The value name (null is the default value's empty name); too long: ERROR_INVALID_PARAMETER.
std::string_view ValueName(LPCSTR name);

// Copies a name into a caller's character buffer (Win32 enumeration rules).
void CopyName(std::string_view name, LPSTR buffer, LPDWORD chars);

// Hands a stored value to the caller (RegQueryValueExA and RegEnumValueA rules).
void CopyValue(DWORD type, std::string_view data, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// Whether the arguments of a value read are refused with ERROR_INVALID_PARAMETER: a reserved
// pointer, or a buffer without its size.
bool ValueReadArgumentsInvalid(LPDWORD lpReserved, LPBYTE lpData, LPDWORD lpcbData);

// What RegEnumKeyExA reports of a key besides its name: an empty class and no write time.
void ReportNoClassNorTime(LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);

}  // namespace win::registry_internal

#pragma GCC visibility pop
