#include "platform/kernel/object_name_win.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

constexpr std::size_t kMaxNameLength = 259;

const std::string& Prefix() {
  static const std::string prefix = [] {
    const char* text = std::getenv("LUMIVOX_OBJECT_PREFIX");
    return std::string(text != nullptr ? text : "");
  }();
  return prefix;
}

// Object names are any bytes of the ANSI code page, as the A calls take them.
std::wstring Widened(const std::string& text) {
  if (text.empty()) return {};
  const int length =
      ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Narrowed(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
  return narrow;
}

// The length of a leading "Global\" or "Local\", which Windows reads case-insensitively.
std::size_t NamespaceLength(const std::string& name) {
  for (const char* directory : {"Global\\", "Local\\"}) {
    const std::size_t length = std::strlen(directory);
    if (name.size() >= length && ::_strnicmp(name.c_str(), directory, length) == 0) return length;
  }
  return 0;
}

}  // namespace

ObjectNameResult SystemObjectName(win::LPCSTR name) {
  ObjectNameResult result;
  if (name == nullptr || name[0] == '\0') return result;
  std::string given(name);
  if (given.size() > kMaxNameLength) {
    result.error = ERROR_FILENAME_EXCED_RANGE;
    return result;
  }
  given.insert(NamespaceLength(given), Prefix());
  result.name = Widened(given);
  return result;
}

bool NameInOwnNamespace(const std::wstring& system_name, std::string* name) {
  std::string narrow = Narrowed(system_name);
  const std::string& prefix = Prefix();
  if (narrow.compare(0, prefix.size(), prefix) != 0) return false;
  *name = narrow.substr(prefix.size());
  return true;
}

}  // namespace platform
