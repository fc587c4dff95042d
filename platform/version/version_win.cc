// Version resources through version.dll. A bare name is found as the contract says (the program
// lookup), not along the library search of Windows' own calls, and the call gets the file's path.
#include "platform/version/version.h"

#include <string>

#include "platform/process/program_lookup.h"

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
  platform::ProgramLookupResult file =
      platform::FindProgram(file_name, true, platform::CurrentProgramSearch());
  if (file.path.empty()) win::SetLastError(file.error);
  return file.path;
}

// The thread's last error, Windows' own for the call that just failed, in the contract's terms: a
// file without a version resource, whatever Windows calls it.
void SetFailure() {
  ::DWORD error = ::GetLastError();
  if (error == ERROR_RESOURCE_DATA_NOT_FOUND || error == ERROR_RESOURCE_NAME_NOT_FOUND) {
    error = ERROR_RESOURCE_TYPE_NOT_FOUND;
  } else if (error == ERROR_BAD_FORMAT) {
    error = ERROR_BAD_EXE_FORMAT;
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
    SetFailure();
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
    SetFailure();
    return FALSE;
  }
  if (length < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (!::GetFileVersionInfoA(path.c_str(), 0, length, data)) {
    SetFailure();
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
