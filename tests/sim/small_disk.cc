#include "tests/sim/small_disk.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/test_support.h"

namespace lvtest {

SmallDisk::SmallDisk() : mount_(ScratchDir() + "/small") {
  std::filesystem::create_directories(mount_);
  const std::string command = "mount -t tmpfs -o size=8m tmpfs '" + mount_ + "' 2>/dev/null";
  mounted_ = std::system(command.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (!mounted_) return;
  std::filesystem::remove(mount_ + "/filler");
  const std::string command = "umount -l '" + mount_ + "'";
  [[maybe_unused]] int ignored = std::system(command.c_str());
}

void SmallDisk::LeaveFree(std::uint64_t free_kib) {
  const std::string filler = mount_ + "/filler";
  const std::uint64_t free_now = std::filesystem::space(mount_).free;
  const std::uint64_t wanted = free_kib * 1024;
  if (wanted < free_now) {
    std::ofstream file(filler, std::ios::binary | std::ios::app);
    std::vector<char> block(64 * 1024, 'x');
    for (std::uint64_t left = free_now - wanted; left > 0;) {
      const std::uint64_t piece = std::min<std::uint64_t>(block.size(), left);
      file.write(block.data(), static_cast<std::streamsize>(piece));
      left -= piece;
    }
  } else if (std::filesystem::exists(filler)) {
    const std::uint64_t size = std::filesystem::file_size(filler);
    const std::uint64_t drop = std::min<std::uint64_t>(size, wanted - free_now);
    std::filesystem::resize_file(filler, size - drop);
  }
}

}  // namespace lvtest
