#include "platform/kernel/handle_table_posix.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/last_error.h"

namespace platform {
namespace handle_internal {

std::atomic<Slot*> g_chunks[kChunks] = {};
bool g_asymmetric_fence = false;
constinit thread_local HazardRecord* t_hazard __attribute__((tls_model("initial-exec"))) = nullptr;
std::atomic<bool> g_retired_pending{false};

namespace {

std::atomic<HazardRecord*> g_hazards{nullptr};

// Gives the thread's record back when the thread ends.
struct HazardRelease {
  ~HazardRelease() {
    if (t_hazard == nullptr) return;
    t_hazard->object.store(nullptr, std::memory_order_release);
    t_hazard->in_use.store(false, std::memory_order_release);
    t_hazard = nullptr;
  }
};
thread_local HazardRelease t_hazard_release;

HazardRecord* Claim(HazardRecord* record) {
  t_hazard = record;
  (void)&t_hazard_release;  // registers the release at thread exit
  return record;
}

void CloserFence() {
  if (g_asymmetric_fence) {
    syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

bool Hazarded(const KernelObject* object) {
  for (HazardRecord* record = g_hazards.load(std::memory_order_acquire); record != nullptr;
       record = record->next) {
    if (record->object.load(std::memory_order_acquire) == object) return true;
  }
  return false;
}

Slot* SlotAt(std::size_t index) {
  return &g_chunks[index / kChunkSize].load(std::memory_order_relaxed)[index % kChunkSize];
}

class HandleTable {
 public:
  HandleTable() {
    g_asymmetric_fence =
        syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  }

  win::HANDLE Insert(std::shared_ptr<KernelObject> object) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      index = used_++;
      if (index >= kChunkSize * kChunks) std::abort();  // 16 million open handles
      std::size_t chunk = index / kChunkSize;
      if (g_chunks[chunk].load(std::memory_order_relaxed) == nullptr) {
        g_chunks[chunk].store(new Slot[kChunkSize], std::memory_order_release);
      }
    }
    Slot& slot = *SlotAt(index);
    slot.raw.store(object.get(), std::memory_order_release);
    slot.owner = std::move(object);
    return reinterpret_cast<win::HANDLE>((index + 1) * kHandleStep);
  }

  std::shared_ptr<KernelObject> Lookup(win::HANDLE handle) {
    Slot* slot = SlotOf(handle);
    if (slot == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    return slot->owner;
  }

  bool Remove(win::HANDLE handle) {
    Slot* slot = SlotOf(handle);
    if (slot == nullptr) return false;
    std::shared_ptr<KernelObject> object;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (slot->owner == nullptr) return false;
      slot->raw.store(nullptr, std::memory_order_release);
      object = std::move(slot->owner);
      free_.push_back(reinterpret_cast<std::uintptr_t>(handle) / kHandleStep - 1);
    }
    Retire(std::move(object));
    return true;
  }

 private:
  // Destroys the object once no reader names it; one still in use goes when its use ends.
  void Retire(std::shared_ptr<KernelObject> object) {
    CloserFence();
    Sweep(std::move(object));
  }

 public:
  // Takes `object` (if any) into the retired ones and destroys every retired object that no reader
  // names any more. No fence is needed for a later sweep: once the object left its slot, no new use
  // can validate it, and the uses seen at retirement only ever clear their records.
  void Sweep(std::shared_ptr<KernelObject> object) {
    std::vector<std::shared_ptr<KernelObject>> ready;
    {
      std::lock_guard<std::mutex> guard(retired_mutex_);
      if (object != nullptr) retired_.push_back(std::move(object));
      for (auto it = retired_.begin(); it != retired_.end();) {
        if (Hazarded(it->get())) {
          ++it;
        } else {
          ready.push_back(std::move(*it));
          it = retired_.erase(it);
        }
      }
      g_retired_pending.store(!retired_.empty(), std::memory_order_relaxed);
    }
    // `ready` goes here, outside the locks: closing a named object takes the namespace lock.
  }

 private:
  std::mutex mutex_;
  std::size_t used_ = 0;
  std::vector<std::size_t> free_;
  std::mutex retired_mutex_;
  std::vector<std::shared_ptr<KernelObject>> retired_;
};

// Never destroyed: threads may still wait on their objects while the process exits, and a process
// that ends without closing leaves nothing alive anyway (its locks go with its descriptors).
HandleTable& TheTable() {
  static HandleTable* table = new HandleTable();
  return *table;
}

}  // namespace

void SweepRetired() { TheTable().Sweep(nullptr); }

HazardRecord* ClaimHazardRecord() {
  for (HazardRecord* record = g_hazards.load(std::memory_order_acquire); record != nullptr;
       record = record->next) {
    bool free = false;
    if (record->in_use.compare_exchange_strong(free, true)) return Claim(record);
  }
  auto* record = new HazardRecord();  // never freed: records are reused by later threads
  record->in_use.store(true);
  HazardRecord* head = g_hazards.load(std::memory_order_acquire);
  do {
    record->next = head;
  } while (!g_hazards.compare_exchange_weak(head, record, std::memory_order_acq_rel));
  return Claim(record);
}

}  // namespace handle_internal

using handle_internal::TheTable;

win::HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  return TheTable().Insert(std::move(object));
}

std::shared_ptr<KernelObject> LookupHandle(win::HANDLE handle) {
  std::shared_ptr<KernelObject> object = TheTable().Lookup(handle);
  if (object == nullptr) win::SetLastError(win::ERROR_INVALID_HANDLE);
  return object;
}

bool RemoveHandle(win::HANDLE handle) {
  if (TheTable().Remove(handle)) return true;
  win::SetLastError(win::ERROR_INVALID_HANDLE);
  return false;
}

HandleUse::HandleUse(win::HANDLE handle) {
  handle_internal::HazardRecord* record;
  object_ = handle_internal::BeginUse(handle, &record);
  hazard_ = record;
  if (object_ == nullptr) win::SetLastError(win::ERROR_INVALID_HANDLE);
}

HandleUse::~HandleUse() { handle_internal::EndUse(static_cast<handle_internal::HazardRecord*>(hazard_)); }

}  // namespace platform
