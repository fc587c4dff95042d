#include "platform/kernel/section_posix.h"

#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <mutex>

namespace platform::kernel_internal {

void ViewTable::Add(void* base, std::size_t length, std::shared_ptr<ObjectFile> file) {
  std::lock_guard<std::mutex> guard(mutex_);
  views_[base] = View{length, std::move(file)};
}

bool ViewTable::Remove(const void* base) {
  std::shared_ptr<ObjectFile> file;  // released outside the lock
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = views_.find(base);
    if (it == views_.end()) return false;
    munmap(const_cast<void*>(base), it->second.length);
    file = std::move(it->second.file);
    views_.erase(it);
  }
  return true;
}

ViewTable& TheViews() {
  static ViewTable* views = new ViewTable();  // views may outlive static destruction
  return *views;
}

}  // namespace platform::kernel_internal
