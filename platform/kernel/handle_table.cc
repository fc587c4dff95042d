#include "platform/kernel/handle_table.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/last_error.h"

namespace platform {
namespace {

// Handles are multiples of 4 from 4 on, as on Windows: never null, never INVALID_HANDLE_VALUE, and a
// freed slot is reused by the next insert.
constexpr std::uintptr_t kHandleStep = 4;

class HandleTable {
 public:
  win::HANDLE Insert(std::shared_ptr<KernelObject> object) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
      slots_[index] = std::move(object);
    } else {
      index = slots_.size();
      slots_.push_back(std::move(object));
    }
    return reinterpret_cast<win::HANDLE>((index + 1) * kHandleStep);
  }

  std::shared_ptr<KernelObject> Lookup(win::HANDLE handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t index;
    if (!Index(handle, &index)) return nullptr;
    return slots_[index];
  }

  std::shared_ptr<KernelObject> Remove(win::HANDLE handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t index;
    if (!Index(handle, &index)) return nullptr;
    free_.push_back(index);
    return std::move(slots_[index]);  // destroyed by the caller, outside the lock
  }

 private:
  bool Index(win::HANDLE handle, std::size_t* index) const {
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value == 0 || value % kHandleStep != 0) return false;
    std::size_t candidate = value / kHandleStep - 1;
    if (candidate >= slots_.size() || slots_[candidate] == nullptr) return false;
    *index = candidate;
    return true;
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<KernelObject>> slots_;
  std::vector<std::size_t> free_;
};

// Never destroyed: threads may still wait on their objects while the process exits, and a process
// that ends without closing leaves nothing alive anyway (its locks go with its descriptors).
HandleTable& TheTable() {
  static HandleTable* table = new HandleTable();
  return *table;
}

}  // namespace

win::HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  return TheTable().Insert(std::move(object));
}

std::shared_ptr<KernelObject> LookupHandle(win::HANDLE handle) {
  std::shared_ptr<KernelObject> object = TheTable().Lookup(handle);
  if (object == nullptr) win::SetLastError(win::ERROR_INVALID_HANDLE);
  return object;
}

std::shared_ptr<KernelObject> RemoveHandle(win::HANDLE handle) {
  std::shared_ptr<KernelObject> object = TheTable().Remove(handle);
  if (object == nullptr) win::SetLastError(win::ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace platform
