/*
 * Gives the other Windows file code its error reporting, its test for rooted paths and its
 * absolute paths with '/' separators. A failure passes through FailWith into the thread's last
 * error, so FailWithSystemError has to run before another system call overwrites Windows' own
 * value.
 */
#include "platform/file/file_internal_win.h"

#include "platform/file/path.h"
#include "platform/last_error.h"

#include <windows.h>

namespace platform {

win::BOOL FailWithSystemError() {
  return FailWith(static_cast<win::DWORD>(::GetLastError()));
}

win::BOOL FailWith(win::DWORD error) {
  win::SetLastError(error);
  return FALSE;
}

bool IsAbsolutePath(const std::string& path) {
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return true;
  // "C:x" is not absolute: without a separator after the colon it depends on that drive's current
  // directory.
  return path.size() >= 3 &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

std::string FullPath(const std::string& path) {
  std::string full(MAX_PATH, '\0');
  for (;;) {
    ::DWORD length =
        ::GetFullPathNameA(path.c_str(), static_cast<::DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return ToPosixSeparators(path);
    // On success the length excludes the zero, otherwise it is the size needed including it. A
    // 300-character result first returns 301, the buffer grows to 301, and the second call returns
    // 300.
    if (length < full.size()) {
      full.resize(length);
      return ToPosixSeparators(full);
    }
    full.resize(length);
  }
}

std::string SystemErrorText(win::DWORD error) {
  char* text = nullptr;
  ::DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 ? std::string(text, length) : std::string();
  // FormatMessageA allocated this text itself, so it must be released with LocalFree.
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(error) : message;
}

}  // namespace platform
