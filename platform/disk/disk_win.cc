// Disks and volumes on Windows: a path's volume is the one GetVolumePathNameA names (a drive's root
// or a mounted folder), and the 32-bit figures are made from GetDiskFreeSpaceExA's byte counts as
// on Linux, with the volume's own cluster size.
#include "platform/disk/disk.h"

#include <cstring>

#include "platform/file/path.h"

#include <windows.h>

// The ::DWORD results below are cast to win::DWORD, which loses nothing only while both have the
// same size.
static_assert(sizeof(::DWORD) == sizeof(win::DWORD), "win::DWORD is Windows' DWORD");

namespace platform {
namespace {

// The volume's root of an existing path, with its trailing separator.
std::optional<std::string> VolumePathOf(const char* path) {
  // A null or empty path means the current directory.
  const std::string given = path != nullptr && *path != '\0' ? path : ".";
  // GetVolumePathNameA can name a root even for a path that does not exist, so existence is tested
  // first.
  if (::GetFileAttributesA(given.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  char root[MAX_PATH + 1];
  if (!::GetVolumePathNameA(given.c_str(), root, sizeof root)) return std::nullopt;
  return std::string(root);
}

// Null means the text is not wanted. The terminating zero counts toward `size`, and a text that
// does not fit leaves the buffer untouched.
bool CopyText(const char* text, char* buffer, win::DWORD size) {
  if (buffer == nullptr) return true;
  const std::size_t length = std::strlen(text);
  if (length + 1 > size) return false;
  std::memcpy(buffer, text, length + 1);
  return true;
}

// Reads Windows' own last error, so it must run before another Windows call can change it. Access
// denied is passed on; any other reason, such as ERROR_FILE_NOT_FOUND, becomes
// ERROR_PATH_NOT_FOUND.
void SetPathFailure() {
  win::SetLastError(::GetLastError() == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED
                                                            : ERROR_PATH_NOT_FOUND);
}

}  // namespace

std::optional<std::string> VolumeRootOf(std::string_view path) {
  // The converted string is a temporary that lives until the call returns, long enough for the
  // pointer taken from it.
  std::optional<std::string> root = VolumePathOf(ToPosixSeparators(path).c_str());
  if (!root) return std::nullopt;
  std::string result = ToPosixSeparators(*root);
  if (result.empty() || result.back() != '/') result += '/';
  return result;
}

}  // namespace platform

namespace win {

BOOL GetDiskFreeSpaceA(LPCSTR root_path_name, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
                       LPDWORD number_of_free_clusters, LPDWORD total_number_of_clusters) {
  std::optional<std::string> root = platform::VolumePathOf(root_path_name);
  ::DWORD sectors = 0, sector_bytes = 0, free_clusters = 0, clusters = 0;
  ::ULARGE_INTEGER free_to_caller{}, total{}, free_total{};
  // `root` is tested first because the calls after it dereference it. The plain call is made for
  // the cluster size alone; the byte counts come from the Ex call in 64 bits.
  if (!root ||
      !::GetDiskFreeSpaceA(root->c_str(), &sectors, &sector_bytes, &free_clusters, &clusters) ||
      !::GetDiskFreeSpaceExA(root->c_str(), &free_to_caller, &total, &free_total)) {
    platform::SetPathFailure();
    return FALSE;
  }
  // Sectors times sector bytes is the cluster size: 8 * 512 = 4096. The free figure is what the
  // caller may use, which a quota can make smaller than the volume's free space.
  platform::DiskGeometry geometry = platform::DiskGeometryFor(
      static_cast<std::uint64_t>(sectors) * sector_bytes, total.QuadPart, free_to_caller.QuadPart);
  platform::ReportDiskGeometry(geometry, sectors_per_cluster, bytes_per_sector,
                               number_of_free_clusters, total_number_of_clusters);
  return TRUE;
}

BOOL GetVolumeInformationA(LPCSTR root_path_name, LPSTR volume_name_buffer, DWORD volume_name_size,
                           LPDWORD volume_serial_number, LPDWORD maximum_component_length,
                           LPDWORD file_system_flags, LPSTR file_system_name_buffer,
                           DWORD file_system_name_size) {
  std::optional<std::string> root = platform::VolumePathOf(root_path_name);
  char label[MAX_PATH + 1] = "";
  char type[MAX_PATH + 1] = "";
  ::DWORD serial = 0, longest = 0, flags = 0;
  if (!root || !::GetVolumeInformationA(root->c_str(), label, sizeof label, &serial, &longest,
                                        &flags, type, sizeof type)) {
    platform::SetPathFailure();
    return FALSE;
  }
  // The caller's numbers are set only after both texts have fitted, so ERROR_BAD_LENGTH leaves
  // them as they were.
  if (!platform::CopyText(label, volume_name_buffer, volume_name_size) ||
      !platform::CopyText(type, file_system_name_buffer, file_system_name_size)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (volume_serial_number != nullptr) *volume_serial_number = static_cast<DWORD>(serial);
  if (maximum_component_length != nullptr) *maximum_component_length = static_cast<DWORD>(longest);
  if (file_system_flags != nullptr) *file_system_flags = static_cast<DWORD>(flags);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace win
