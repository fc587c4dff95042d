// Version resources through version.dll. A name is found as Windows finds a program (SearchPathA:
// the program's own folder, the current one, the system's, then PATH, with ".exe" tried for a name
// without extension), rather than along the library search of the version calls, and the calls get
// the file's path.
#include "platform/version/version.h"

#include <string>

#include "platform/version/version_resource.h"

#include <windows.h>

static_assert(sizeof(::UINT) == sizeof(win::UINT), "win::UINT is Windows' UINT");
static_assert(sizeof(::DWORD) == sizeof(win::DWORD), "win::DWORD is Windows' DWORD");
static_assert(sizeof(::VS_FIXEDFILEINFO) == sizeof(win::VS_FIXEDFILEINFO),
              "VS_FIXEDFILEINFO is Windows' own");

namespace {

// The file a name means, or empty with the last error set.
std::string VersionFilePath(const char* file_name) {
  if (file_name == nullptr || file_name[0] == '\0') {
    win::SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  std::string path(MAX_PATH, '\0');
  for (;;) {
    ::DWORD length = ::SearchPathA(nullptr, file_name, ".exe", static_cast<::DWORD>(path.size()),
                                   path.data(), nullptr);
    if (length == 0) {
      win::SetLastError(static_cast<win::DWORD>(::GetLastError()));
      return {};
    }
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
}

// The file's bytes, when it can be read whole and is of a size a program has.
std::string ReadImage(const std::string& path) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string image;
  ::LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size) && size.QuadPart <= (512 << 20)) {
    image.resize(static_cast<std::size_t>(size.QuadPart));
    ::DWORD got = 0;
    if (!::ReadFile(file, image.data(), static_cast<::DWORD>(image.size()), &got, nullptr)) got = 0;
    image.resize(got);
  }
  ::CloseHandle(file);
  return image;
}

// The thread's last error for the version call on `path` that just failed, in the contract's
// terms: Windows' own, but a file that is no PE image is ERROR_BAD_EXE_FORMAT and one without a
// version resource ERROR_RESOURCE_TYPE_NOT_FOUND, whatever this Windows calls them.
void SetFailure(const std::string& path) {
  ::DWORD error = ::GetLastError();
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
      error != ERROR_ACCESS_DENIED) {
    win::DWORD parsed = ERROR_SUCCESS;
    platform::ExtractVersionResource(ReadImage(path), &parsed);
    error = parsed == ERROR_BAD_EXE_FORMAT ? ERROR_BAD_EXE_FORMAT : ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  win::SetLastError(static_cast<win::DWORD>(error));
}

}  // namespace

namespace win {

DWORD GetFileVersionInfoSizeA(LPCSTR file_name, LPDWORD handle) {
  if (handle != nullptr) *handle = 0;
  std::string path = VersionFilePath(file_name);
  if (path.empty()) return 0;
  ::DWORD ignored = 0;
  ::DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) {
    SetFailure(path);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL GetFileVersionInfoA(LPCSTR file_name, DWORD, DWORD length, LPVOID data) {
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = VersionFilePath(file_name);
  if (path.empty()) return FALSE;
  // Windows copies what fits into a short buffer; the contract refuses it.
  ::DWORD ignored = 0;
  ::DWORD needed = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (needed == 0) {
    SetFailure(path);
    return FALSE;
  }
  if (length < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (!::GetFileVersionInfoA(path.c_str(), 0, length, data)) {
    SetFailure(path);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, PUINT length) {
  if (block == nullptr || sub_block == nullptr || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ::UINT native_length = 0;
  if (!::VerQueryValueA(block, sub_block, buffer, &native_length)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  if (length != nullptr) *length = static_cast<UINT>(native_length);
  return TRUE;
}

}  // namespace win
