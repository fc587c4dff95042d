// A semaphore. Its takes and releases are fast paths, which the calls in kernel_objects_posix.cc
// inline; the looks after a taker that may have died are in semaphore_posix.cc.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/kernel/kernel_object_internal_posix.h"

#pragma GCC visibility push(hidden)

namespace platform::kernel_internal {

// Whether this thread's last take of a one-unit semaphore took a unit given back for a dead taker.
// Every such take writes it, so it says nothing of a take before; kept in the static TLS block, so
// that the common take writes it without a call.
extern constinit thread_local bool t_took_unit_of_dead_holder
    __attribute__((tls_model("initial-exec")));

class SemaphoreObject final : public StoredObject {
 public:
  explicit SemaphoreObject(std::shared_ptr<ObjectFile> file)
      : StoredObject(ObjectKind::kSemaphore, std::move(file)) {}
  ObjectKind Kind() const override { return ObjectKind::kSemaphore; }
  bool Waitable() const override { return true; }
  FutexWaiter WaitWord() const override { return GenerationWord(header(), scope()); }
  DWORD TryAcquire() override {
    std::atomic<std::uint64_t>& state = header()->count_and_taker;
    const bool lock = header()->maximum == 1;
    std::uint64_t current;
    if (lock) {
      // A lock: the exchange first, expecting the unit free. The word was most likely written last
      // by the other side's release, on another processor; a load before the exchange would fetch
      // its cache line shared and then again to own it. A failed exchange reads the word as a load
      // would, with the same ordering.
      current = CountAndTaker(1, 0);
      if (state.compare_exchange_strong(current, CountAndTaker(0, OwnProcessTag()),
                                        std::memory_order_acq_rel, std::memory_order_acquire)) {
        t_took_unit_of_dead_holder = false;
        return win::WAIT_OBJECT_0;
      }
    } else {
      current = state.load(std::memory_order_acquire);
    }
    while (CountOf(current) != 0) {
      const std::uint32_t left = CountOf(current) - 1;
      const std::uint32_t taker = left == 0 && lock ? OwnProcessTag() : 0;
      if (state.compare_exchange_weak(current, CountAndTaker(left, taker),
                                      std::memory_order_acq_rel)) {
        // A free unit with a taker beside it was given back for that taker, who died holding it.
        if (lock) t_took_unit_of_dead_holder = TakerOf(current) != 0;
        return win::WAIT_OBJECT_0;
      }
    }
    return win::WAIT_TIMEOUT;
  }
  bool BeforeSleep(FutexWaiter* waiter, HolderWatch* watch) override;
  void AfterSleep() override { header()->sleepers.fetch_sub(1, std::memory_order_seq_cst); }
  bool FreedFromDeadHolder() override;

  // A try of 0 ms: TryAcquire, and if another process holds the unit, a look whether it lives, when
  // one is due: at the first try that meets a holding, then at the times a sleeper's look would
  // come. A caller that polls a held lock thus pays for a look only now and then, and still finds a
  // dead holder within the longest interval between looks.
  [[gnu::noinline]] DWORD TryAcquireFromTheLiving();

  DWORD Release(win::LONG release_count, win::LONG* previous) {
    std::atomic<std::uint64_t>& state = header()->count_and_taker;
    auto maximum = static_cast<std::uint32_t>(header()->maximum);
    // A lock's release expects the unit taken by this process, for the reason TryAcquire does.
    std::uint64_t current = maximum == 1 && release_count == 1
                                ? CountAndTaker(0, OwnProcessTag())
                                : state.load(std::memory_order_acquire);
    std::uint32_t count;
    do {
      count = CountOf(current);
      if (static_cast<std::uint64_t>(count) + static_cast<std::uint64_t>(release_count) > maximum) {
        return win::ERROR_TOO_MANY_POSTS;
      }
    } while (!state.compare_exchange_weak(
        current, CountAndTaker(count + static_cast<std::uint32_t>(release_count), 0),
        std::memory_order_seq_cst));
    if (previous != nullptr) *previous = static_cast<win::LONG>(count);
    // All sleepers look, as for an event: one woken wait-any may take another of its objects.
    AnnounceSignal(header(), scope());
    return win::ERROR_SUCCESS;
  }

 private:
  // The process that holds the unit in `current`, if that is a one-unit semaphore's taken unit and
  // the taker another process; else 0.
  static std::uint32_t OtherProcessTaker(std::uint64_t current);

  // True when the unit in `current` was held by a process that is gone and may be free now.
  bool GaveBackIfTakerIsGone(std::uint64_t current);

  // Whether a 0 ms try that found the unit held by `taker` is to look at it now.
  bool PolledLookDue(std::uint32_t taker);

  // The look of a sleeper: `watch` follows one holding (the same taker, and no release since, the
  // generation unchanged) and says when to look next. True when the taker was gone.
  bool LookAtTakerWhenDue(std::uint64_t current, std::uint32_t generation, HolderWatch* watch);

  // The holding that 0 ms tries met last (taker and generation), and when they look at it next.
  // Tries on several threads may race on these: that costs at most an extra look.
  std::atomic<std::uint64_t> m_polledHolding{0};
  std::atomic<std::uint64_t> m_polledLookAtMs{0};
  std::atomic<std::uint64_t> m_polledIntervalMs{0};
};

}  // namespace platform::kernel_internal

#pragma GCC visibility pop
