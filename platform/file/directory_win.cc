#include "platform/file/directory.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file/file_internal_win.h"

namespace win {

BOOL CreateDirectoryA(LPCSTR path_name, void*) {
  if (path_name == nullptr || *path_name == '\0') return platform::FailWith(ERROR_PATH_NOT_FOUND);
  return ::CreateDirectoryA(path_name, nullptr) ? TRUE : platform::FailWithSystemError();
}

BOOL CreateSymbolicLinkA(LPCSTR symlink_file_name, LPCSTR target_file_name, DWORD flags) {
  if (symlink_file_name == nullptr || target_file_name == nullptr)
    return platform::FailWith(ERROR_INVALID_PARAMETER);
  // Windows makes a link without the privilege where the user may (developer mode).
  constexpr ::DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (::CreateSymbolicLinkA(symlink_file_name, target_file_name, flags | kUnprivileged)) {
    return TRUE;
  }
  ::DWORD error = ::GetLastError();
  // An older Windows refuses the flag it does not know.
  if (error == ERROR_INVALID_PARAMETER &&
      ::CreateSymbolicLinkA(symlink_file_name, target_file_name, flags)) {
    return TRUE;
  }
  return platform::FailWithSystemError();
}

BOOL CopyFileA(LPCSTR existing_file_name, LPCSTR new_file_name, BOOL fail_if_exists) {
  if (existing_file_name == nullptr || new_file_name == nullptr)
    return platform::FailWith(ERROR_INVALID_PARAMETER);
  return ::CopyFileA(existing_file_name, new_file_name, fail_if_exists)
             ? TRUE
             : platform::FailWithSystemError();
}

}  // namespace win

namespace platform {

bool ListDirectory(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  ::WIN32_FIND_DATAA entry{};
  HANDLE search = ::FindFirstFileA((path + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    // The search reports a missing folder as a missing path; the folder's own look tells which.
    ::DWORD error = ::GetLastError();
    if (error == ERROR_PATH_NOT_FOUND &&
        ::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      error = ::GetLastError();
    }
    return FailWith(static_cast<win::DWORD>(error));
  }
  do {
    std::string name = entry.cFileName;
    if (name != "." && name != "..") names->push_back(name);
  } while (::FindNextFileA(search, &entry));
  ::DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    names->clear();
    return FailWith(static_cast<win::DWORD>(error));
  }
  std::sort(names->begin(), names->end());
  return true;
}

std::string ProgramFilePath() {
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    ::DWORD length =
        ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<::DWORD>(buffer.size()));
    if (length == 0) return "";
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(2 * buffer.size());
  }
}

namespace {

const char* Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

// Windows' own places stand in for the XDG defaults: the roaming application data for the
// configuration home, the local one for the data home, the profile folder for anything else.
std::string XdgBaseDirectory(const char* variable, const char* below_home) {
  if (const char* xdg = Environment(variable); xdg != nullptr && IsAbsolutePath(xdg)) return xdg;
  const std::string name = variable;
  const char* known = name == "XDG_CONFIG_HOME" ? Environment("APPDATA")
                      : name == "XDG_DATA_HOME" ? Environment("LOCALAPPDATA")
                                                : nullptr;
  if (known != nullptr) return known;
  const char* home = Environment("USERPROFILE");
  return std::string(home != nullptr ? home : "C:") + below_home;
}

}  // namespace platform
