// The handle table's insides, shared by the table and the kernel-object calls, whose fast paths
// (SetEvent, ReleaseMutex, a wait that need not sleep) inline the lock-free lookup.
//
// Readers take no lock and no reference: each thread announces the object it is about to use in its
// hazard record, and a closer destroys an object only when no record names it. The announcement
// needs a store-load fence; with membarrier the closer pays for it on behalf of every thread, so the
// readers' fence is only a compiler barrier.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/kernel/handle_table.h"

namespace platform::handle_internal {

// Handles are multiples of 4 from 4 on, as on Windows: never null, never INVALID_HANDLE_VALUE.
constexpr std::uintptr_t kHandleStep = 4;
constexpr std::size_t kChunkSize = 4096;
constexpr std::size_t kChunks = 4096;

struct alignas(64) HazardRecord {
  std::atomic<KernelObject*> object{nullptr};
  std::atomic<bool> in_use{false};
  HazardRecord* next = nullptr;
};

struct Slot {
  std::atomic<KernelObject*> raw{nullptr};
  std::shared_ptr<KernelObject> owner;  // under the table's mutex
};

// Defined in handle_table_posix.cc. Chunks are allocated once and never freed. Hidden: the fast
// paths reach them directly rather than through the library's offset table.
#define LV_HANDLE_INTERNAL __attribute__((visibility("hidden")))
extern LV_HANDLE_INTERNAL std::atomic<Slot*> g_chunks[kChunks];
extern LV_HANDLE_INTERNAL bool g_asymmetric_fence;
extern LV_HANDLE_INTERNAL constinit thread_local HazardRecord* t_hazard
    __attribute__((tls_model("initial-exec")));
HazardRecord* ClaimHazardRecord();
// Set while closed objects wait for a use to end; the use that ends destroys them.
extern LV_HANDLE_INTERNAL std::atomic<bool> g_retired_pending;
void SweepRetired();

// The slot of a handle value, or null for a value that was never a handle.
inline Slot* SlotOf(win::HANDLE handle) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  std::size_t index = value / kHandleStep - 1;  // null wraps around to beyond the table
  if (value % kHandleStep != 0 || index >= kChunkSize * kChunks) return nullptr;
  Slot* chunk = g_chunks[index / kChunkSize].load(std::memory_order_acquire);
  return chunk != nullptr ? &chunk[index % kChunkSize] : nullptr;
}

inline void ReaderFence() {
  if (g_asymmetric_fence) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

// Announces and returns the object of `handle` (null if it is not open); `*record` is the record
// to clear when the use ends.
inline KernelObject* BeginUse(win::HANDLE handle, HazardRecord** record) {
  *record = nullptr;
  Slot* slot = SlotOf(handle);
  if (slot == nullptr) return nullptr;
  KernelObject* object = slot->raw.load(std::memory_order_acquire);
  if (object == nullptr) return nullptr;
  HazardRecord* hazard = t_hazard != nullptr ? t_hazard : ClaimHazardRecord();
  for (;;) {
    hazard->object.store(object, std::memory_order_relaxed);
    ReaderFence();
    KernelObject* again = slot->raw.load(std::memory_order_acquire);
    if (again == object) break;
    object = again;
    if (object == nullptr) {
      hazard->object.store(nullptr, std::memory_order_release);
      return nullptr;
    }
  }
  *record = hazard;
  return object;
}

inline void EndUse(HazardRecord* record) {
  if (record == nullptr) return;
  record->object.store(nullptr, std::memory_order_release);
  if (g_retired_pending.load(std::memory_order_relaxed)) SweepRetired();
}

// HandleUse for the calls of this module, inlined.
class FastUse {
 public:
  explicit FastUse(win::HANDLE handle) : object_(BeginUse(handle, &record_)) {}
  ~FastUse() { EndUse(record_); }
  FastUse(const FastUse&) = delete;
  FastUse& operator=(const FastUse&) = delete;
  KernelObject* get() const { return object_; }

 private:
  HazardRecord* record_;
  KernelObject* object_;
};

}  // namespace platform::handle_internal
