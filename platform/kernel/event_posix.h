// An event, whole: every call of it is a fast path (SetEvent, ResetEvent, a wait that finds it
// set), which the calls in kernel_objects_posix.cc inline.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/kernel/kernel_object_internal_posix.h"

#pragma GCC visibility push(hidden)

namespace platform::kernel_internal {

class EventObject final : public StoredObject {
 public:
  explicit EventObject(std::shared_ptr<ObjectFile> file)
      : StoredObject(ObjectKind::kEvent, std::move(file)) {}
  ObjectKind Kind() const override { return ObjectKind::kEvent; }
  bool Waitable() const override { return true; }
  FutexWaiter WaitWord() const override { return GenerationWord(header(), scope()); }
  DWORD TryAcquire() override {
    std::atomic<std::uint32_t>& signalled = header()->signalled;
    if (header()->manual_reset != 0) {
      return signalled.load(std::memory_order_acquire) != 0 ? win::WAIT_OBJECT_0
                                                            : win::WAIT_TIMEOUT;
    }
    std::uint32_t expected = 1;
    // An auto-reset event goes to exactly one waiter: the one whose exchange takes it.
    return signalled.compare_exchange_strong(expected, 0, std::memory_order_seq_cst)
               ? win::WAIT_OBJECT_0
               : win::WAIT_TIMEOUT;
  }

  bool BeforeSleep(FutexWaiter* /*waiter*/, HolderWatch* /*watch*/) override {
    header()->sleepers.fetch_add(1, std::memory_order_seq_cst);
    return header()->signalled.load(std::memory_order_seq_cst) == 0;
  }
  void AfterSleep() override { header()->sleepers.fetch_sub(1, std::memory_order_seq_cst); }

  void Set() {
    // Setting a set event changes nothing a waiter could miss. A look first, so that the common
    // Set of a set event leaves its word unwritten (and shared with the waiters' caches). The fence
    // keeps what the caller wrote before the Set from being seen after the look: of a Set that saw
    // the event set and a waiter that resets or takes it and then looks at that data (both
    // sequentially consistent), one sees the other, as with the exchange below.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (header()->signalled.load(std::memory_order_relaxed) != 0) return;
    if (header()->signalled.exchange(1, std::memory_order_seq_cst) != 0) return;
    // Every sleeper looks: a manual-reset event releases them all; of an auto-reset event's
    // waiters one takes the signal and the others sleep again. Waking only one would lose the
    // signal when that one is a wait-any that takes another of its objects instead.
    AnnounceSignal(header(), scope());
  }
  void Reset() { header()->signalled.store(0, std::memory_order_seq_cst); }

  // Waits that found their events not set look at them a few times, giving up the processor
  // between looks, before they sleep (see LookBeforeSleep in wait_posix.cc). How many looks an
  // event is worth adapts to its waits: twice as many after looks that found it set, half as many
  // after looks that did not, so that an event set rarely costs its waits almost nothing.
  std::uint32_t LooksBeforeSleep() const {
    return m_looksBeforeSleep.load(std::memory_order_relaxed);
  }
  void LooksFoundTheEvent(bool found) {
    const std::uint32_t looks = m_looksBeforeSleep.load(std::memory_order_relaxed);
    m_looksBeforeSleep.store(found ? std::min(looks * 2, kMostLooksBeforeSleep)
                                   : std::max(looks / 2, kFewestLooksBeforeSleep),
                             std::memory_order_relaxed);
  }
  // A look that leaves the word alone while the event is not set: a failed exchange of an
  // auto-reset event would take the word from the setter's cache for nothing.
  bool LooksSet() const { return header()->signalled.load(std::memory_order_relaxed) != 0; }

 private:
  static constexpr std::uint32_t kFewestLooksBeforeSleep = 1;
  static constexpr std::uint32_t kMostLooksBeforeSleep = 32;
  // Threads waiting on this object at once may race on it: that costs at most a look more or less.
  std::atomic<std::uint32_t> m_looksBeforeSleep{kMostLooksBeforeSleep};
};

}  // namespace platform::kernel_internal

#pragma GCC visibility pop
