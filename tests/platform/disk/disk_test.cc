/*
 * Checks how a disk's size and identity are put into Win32 terms. The pure calculation is tested
 * first, from byte counts to sectors, clusters and free clusters, and then the same figures are
 * read for a real directory and compared with what the standard library reports. The volume tests
 * go from a path to the root of the file system that holds it, and from a path to its label, type
 * name and flags. Failures are judged by the return value together with the last error.
 */
#include "platform/disk/disk.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/file/path.h"
#include "tests/support/test_support.h"

namespace {

TEST(DiskGeometryTest, EveryFigureFitsInThirtyTwoBits) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  constexpr std::uint64_t kTiB = 1ull << 40;
  // The first three fields are inputs in bytes; the other four are the expected results, which
  // have to fit in 32 bits however large the disk is.
  struct Case {
    std::uint64_t block, total, free;
    std::uint32_t sectors_per_cluster, bytes_per_sector, total_clusters, free_clusters;
  };
  // 2100 MiB in 4096-byte blocks gives 537600 clusters of 8 sectors of 512 bytes. At exactly 16
  // TiB, 4 KiB clusters would number 2^32, one more than 32 bits hold, so the cluster doubles to
  // 16 sectors and the count halves to 2^31. A 256-byte block is smaller than the usual sector, so
  // the sector itself shrinks to 256.
  const Case cases[] = {
      {4096, 2100ull << 20, 1500ull << 20, 8, 512, 537600, 384000},
      {1024, 100 * kGiB, 0, 2, 512, 104857600, 0},
      // 64 TiB in 4 KiB blocks is 2^34 clusters: the cluster grows to 32 KiB.
      {4096, 64 * kTiB, 16 * kTiB, 64, 512, 1u << 31, 1u << 29},
      {4096, 16 * kTiB - 4096, 0, 8, 512, 0xFFFFFFFFu, 0},  // the most that fits
      {4096, 16 * kTiB, 0, 16, 512, 1u << 31, 0},
      {256, 1 << 20, 1 << 19, 1, 256, 4096, 2048},
      {4096, 1 << 20, 2 << 20, 8, 512, 256, 256},  // free never beyond the total
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    platform::DiskGeometry g = platform::DiskGeometryFor(c.block, c.total, c.free);
    EXPECT_EQ(g.sectors_per_cluster, c.sectors_per_cluster);
    EXPECT_EQ(g.bytes_per_sector, c.bytes_per_sector);
    EXPECT_EQ(g.total_clusters, c.total_clusters);
    EXPECT_EQ(g.free_clusters, c.free_clusters);
  }
}

TEST(DiskFreeSpaceTest, ReportsTheFileSystemOfTheScratchDirectory) {
  const std::string dir = lvtest::ScratchDir();
  // The directory has to exist, since the call below names it in another case and with a trailing
  // backslash.
  std::filesystem::create_directories(dir + "/Receiver");
  win::DWORD spc = 0, bps = 0, free_clusters = 0, total_clusters = 0;
  // A Windows spelling of a directory on it: backslashes and another case.
  std::string windows_path = dir + "\\RECEIVER\\";
  ASSERT_TRUE(
      win::GetDiskFreeSpaceA(windows_path.c_str(), &spc, &bps, &free_clusters, &total_clusters));
  const std::uint64_t total = std::filesystem::space(dir).capacity;
  // Widened before multiplying, so that the byte totals computed from it below do not wrap at 32
  // bits.
  const std::uint64_t cluster = static_cast<std::uint64_t>(spc) * bps;
  // A zero cluster size would let the next check pass with 0 <= total.
  ASSERT_GT(cluster, 0u);
  // The figures describe the same disk, short of at most one cluster.
  EXPECT_LE(total_clusters * cluster, total);
  // The cluster count is rounded down: 10000 bytes in 4096-byte clusters gives 2, and 8192 <=
  // 10000 < 12288.
  EXPECT_GT(total_clusters * cluster + cluster, total);
  EXPECT_LE(free_clusters, total_clusters);

  EXPECT_FALSE(win::GetDiskFreeSpaceA((dir + "/missing/dir").c_str(), &spc, &bps, &free_clusters,
                                      &total_clusters));
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
}

#ifndef _WIN32
TEST(VolumeTest, RootIsTheMountPointThatHoldsThePath) {
  // A root comes back with a closing slash, and the lone slash is not doubled.
  EXPECT_EQ(platform::VolumeRootOf("/"), "/");
  EXPECT_EQ(platform::VolumeRootOf("/proc/self"), "/proc/");
  EXPECT_EQ(platform::VolumeRootOf("\\PROC\\Self\\status"), "/proc/");
}

TEST(VolumeTest, InformationNamesTheFileSystem) {
  // Filled beforehand, so an empty label afterwards proves that the call wrote to the buffer.
  char label[256] = "unchanged";
  char type[16] = "";
  win::DWORD serial = 0, max_component = 0, flags = 0;
  ASSERT_TRUE(win::GetVolumeInformationA("/proc", label, sizeof label, &serial, &max_component,
                                         &flags, type, sizeof type));
  EXPECT_STREQ(label, "");  // /proc has no label
  EXPECT_STREQ(type, "PROC");
  EXPECT_GT(max_component, 0u);
  EXPECT_NE(flags & win::FILE_CASE_PRESERVED_NAMES, 0u);
}
#endif

TEST(VolumeTest, TheRootOfAPathLeadsToItAndAMissingPathHasNone) {
  const std::string dir = platform::ToPosixSeparators(lvtest::ScratchDir());
  std::optional<std::string> root = platform::VolumeRootOf(dir);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->back(), '/');
  // The slash is added because the directory may itself be the mount point: "/data" does not begin
  // with "/data/", but "/data/" does.
  EXPECT_EQ((dir + "/").compare(0, root->size(), *root), 0) << *root << " holds " << dir;
  EXPECT_EQ(platform::VolumeRootOf(lvtest::ScratchDir() + "/does/not/exist"), std::nullopt);
}

TEST(VolumeTest, AnyPathAnswersAndSmallBuffersAndMissingPathsAreRefused) {
  // The scratch directory's file system, whatever it is, answers; a label, when there is one,
  // fits the 500-character buffer the settings dialog passes.
  char big_label[500];
  char small_type[10];
  EXPECT_TRUE(win::GetVolumeInformationA(lvtest::ScratchDir().c_str(), big_label, sizeof big_label,
                                         nullptr, nullptr, nullptr, small_type, sizeof small_type));

  char label[256] = "unchanged";
  char type[16] = "";
  char tiny[2];
  // Two bytes hold one character and the terminator, too little for the file system's name. The
  // label buffer is large enough, so the type buffer alone causes the refusal.
  EXPECT_FALSE(win::GetVolumeInformationA(lvtest::ScratchDir().c_str(), label, sizeof label,
                                          nullptr, nullptr, nullptr, tiny, sizeof tiny));
  EXPECT_EQ(win::GetLastError(), win::ERROR_BAD_LENGTH);
  const std::string missing = lvtest::ScratchDir() + "/no/such/path";
  EXPECT_FALSE(win::GetVolumeInformationA(missing.c_str(), label, sizeof label, nullptr, nullptr,
                                          nullptr, type, sizeof type));
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
}

}  // namespace
