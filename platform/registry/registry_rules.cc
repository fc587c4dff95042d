/*
 * Holds the checks and copies that stand between a caller's raw pointers and the stored names and
 * values. Names coming in are split, measured and folded; names and values going out are copied
 * with the Win32 size reporting. A refused argument leaves by Fail, which throws, so code after
 * such a call can rely on the check.
 */
#include "platform/registry/registry_rules.h"

#include <cstring>

namespace win::registry_internal {

std::string Fold(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::vector<std::string> SplitPath(LPCSTR path) {
  std::vector<std::string> names;
  if (path == nullptr || *path == '\0') return names;
  std::string_view rest(path);
  if (rest.front() == '\\') Fail(ERROR_BAD_PATHNAME);
  // Only one separator is dropped: "A\B\" gives A and B, while a second trailing one leaves an
  // empty name, which the loop refuses.
  if (rest.back() == '\\') rest.remove_suffix(1);
  while (true) {
    std::size_t end = rest.find('\\');
    std::string_view name = rest.substr(0, end);
    if (name.empty()) Fail(ERROR_BAD_PATHNAME);
    if (name.size() > REG_MAX_KEY_NAME) Fail(ERROR_INVALID_PARAMETER);
    names.emplace_back(name);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return names;
}

std::string_view ValueName(LPCSTR name) {
  std::string_view view = name == nullptr ? std::string_view() : std::string_view(name);
  if (view.size() > REG_MAX_VALUE_NAME) Fail(ERROR_INVALID_PARAMETER);
  return view;
}

void CopyName(std::string_view name, LPSTR buffer, LPDWORD chars) {
  if (chars == nullptr || buffer == nullptr) Fail(ERROR_INVALID_PARAMETER);
  // The size counts the terminating zero on failure but not on success: for "Run", a size of 3
  // fails and becomes 4, while 4 succeeds and becomes 3.
  if (name.size() + 1 > *chars) {
    *chars = static_cast<DWORD>(name.size() + 1);
    Fail(ERROR_MORE_DATA);
  }
  if (!name.empty()) std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  *chars = static_cast<DWORD>(name.size());
}

void CopyValue(DWORD type, std::string_view data, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpType != nullptr) *lpType = type;
  if (lpcbData == nullptr) return;
  // The caller's size is saved before it is overwritten, and the needed size is stored before the
  // fit is tested, so ERROR_MORE_DATA still delivers it.
  DWORD offered = *lpcbData;
  *lpcbData = static_cast<DWORD>(data.size());
  if (lpData == nullptr) return;
  if (data.size() > offered) Fail(ERROR_MORE_DATA);
  if (!data.empty()) std::memcpy(lpData, data.data(), data.size());
}

bool ValueReadArgumentsInvalid(LPDWORD lpReserved, LPBYTE lpData, LPDWORD lpcbData) {
  return lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr);
}

void ReportNoClassNorTime(LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) *lpClass = '\0';
  if (lpcchClass != nullptr) *lpcchClass = 0;
  if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
}

}  // namespace win::registry_internal
