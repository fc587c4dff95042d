// Disk and volume queries: GetDiskFreeSpaceA, GetVolumeInformationA, and the volume root of a path.
//
// A "root" here is any path on the file system asked about (a Windows path, platform/file/path.h);
// what counts is the file system that holds it. Where Windows code cuts a path to its drive root
// ("C:\"), code here asks VolumeRootOf for the mount point of the file system that holds the path.
//
// GetDiskFreeSpaceA reports the file system's real sizes with every figure in 32 bits: 512-byte
// sectors, the file system's block size as the cluster, and a cluster twice as large (and half as
// many clusters) as often as needed for a disk whose cluster count would not fit. The free figure
// is what this user may still use. A null root means the current directory's file system.
//
// GetVolumeInformationA gives the file system's label (empty when it has none or it cannot be
// found: from /dev/disk/by-label, else from an ext2/3/4 superblock we may read), a serial number,
// the longest component name, flags, and the file system type in capitals ("EXT4", "TMPFS"). A
// buffer too small for its text fails with ERROR_BAD_LENGTH. A path that does not exist gives
// ERROR_PATH_NOT_FOUND.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/last_error.h"
#include "platform/win_types.h"

namespace win {

constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x00000001;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x00000002;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x00000004;
constexpr DWORD FILE_READ_ONLY_VOLUME = 0x00080000;

BOOL GetDiskFreeSpaceA(LPCSTR root_path_name, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
                       LPDWORD number_of_free_clusters, LPDWORD total_number_of_clusters);

BOOL GetVolumeInformationA(LPCSTR root_path_name, LPSTR volume_name_buffer, DWORD volume_name_size,
                           LPDWORD volume_serial_number, LPDWORD maximum_component_length,
                           LPDWORD file_system_flags, LPSTR file_system_name_buffer,
                           DWORD file_system_name_size);

}  // namespace win

namespace platform {

// The mount point of the file system that holds `path` (a Windows path, resolved as platform/file
// does), with a trailing '/'; nullopt when the path does not exist.
std::optional<std::string> VolumeRootOf(std::string_view path);

struct DiskGeometry {
  std::uint32_t sectors_per_cluster;
  std::uint32_t bytes_per_sector;
  std::uint32_t free_clusters;
  std::uint32_t total_clusters;
};

// The 32-bit figures for a file system of `total_bytes` with `free_bytes` usable, in blocks of
// `block_size` bytes.
DiskGeometry DiskGeometryFor(std::uint64_t block_size, std::uint64_t total_bytes,
                             std::uint64_t free_bytes);

// Hands the figures to GetDiskFreeSpaceA's caller (any pointer may be null) and clears the last
// error.
void ReportDiskGeometry(const DiskGeometry& geometry, win::LPDWORD sectors_per_cluster,
                        win::LPDWORD bytes_per_sector, win::LPDWORD number_of_free_clusters,
                        win::LPDWORD total_number_of_clusters);

}  // namespace platform
