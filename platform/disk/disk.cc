/*
 * Turns a volume's block size and byte counts into sector and cluster figures that fit 32 bits,
 * and hands them out through pointers that may each be null.
 */
#include "platform/disk/disk.h"

#include <algorithm>

namespace platform {

DiskGeometry DiskGeometryFor(std::uint64_t block_size, std::uint64_t total_bytes,
                             std::uint64_t free_bytes) {
  constexpr std::uint64_t kSector = 512;
  // A block of 4096 gives 8 sectors of 512; one of 1000, no multiple of 512, becomes a single
  // sector of 1000. A size of 0 falls back to 512, which keeps the divisions below from dividing
  // by zero.
  std::uint64_t bytes_per_sector = block_size >= kSector && block_size % kSector == 0
                                       ? kSector
                                       : (block_size == 0 ? kSector : block_size);
  std::uint64_t sectors_per_cluster = std::max<std::uint64_t>(1, block_size / bytes_per_sector);
  std::uint64_t cluster = sectors_per_cluster * bytes_per_sector;
  // Doubles the cluster until the count fits: 16 TiB in 4096-byte clusters is 4294967296, one too
  // many, so clusters become 8192 bytes with 16 sectors.
  while (total_bytes / cluster > 0xFFFFFFFFull) {
    sectors_per_cluster *= 2;
    cluster *= 2;
  }
  DiskGeometry geometry{};
  geometry.bytes_per_sector = static_cast<std::uint32_t>(bytes_per_sector);
  geometry.sectors_per_cluster = static_cast<std::uint32_t>(sectors_per_cluster);
  geometry.total_clusters = static_cast<std::uint32_t>(total_bytes / cluster);
  // Capped at the total, so the free count never exceeds the total count and fits 32 bits as well.
  geometry.free_clusters = static_cast<std::uint32_t>(std::min(free_bytes, total_bytes) / cluster);
  return geometry;
}

void ReportDiskGeometry(const DiskGeometry& geometry, win::LPDWORD sectors_per_cluster,
                        win::LPDWORD bytes_per_sector, win::LPDWORD number_of_free_clusters,
                        win::LPDWORD total_number_of_clusters) {
  if (sectors_per_cluster != nullptr) *sectors_per_cluster = geometry.sectors_per_cluster;
  if (bytes_per_sector != nullptr) *bytes_per_sector = geometry.bytes_per_sector;
  if (number_of_free_clusters != nullptr) *number_of_free_clusters = geometry.free_clusters;
  if (total_number_of_clusters != nullptr) *total_number_of_clusters = geometry.total_clusters;
  win::SetLastError(win::ERROR_SUCCESS);
}

}  // namespace platform
