// A file system made for a test: 8 MiB of tmpfs, whose free space the test sets.
#pragma once

#include <cstdint>
#include <string>

namespace lvtest {

class SmallDisk {
 public:
  // Mounts it at <scratch>/small; Mounted() says whether that worked (it needs root).
  SmallDisk();
  ~SmallDisk();  // unmounts
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Path() const { return mount_; }
  // Grows or shrinks the filler in place until `free_kib` KiB are left, so that the free space
  // moves only in the direction the test means.
  void LeaveFree(std::uint64_t free_kib);

 private:
  std::string mount_;
  bool mounted_ = false;
};

}  // namespace lvtest
