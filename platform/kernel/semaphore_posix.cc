#include "platform/kernel/semaphore_posix.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace platform::kernel_internal {
namespace {

// A semaphore of one unit is a lock more often than not, and the process that took its unit may be
// killed before it gives it back. The unit therefore carries its taker (see ObjectHeader), and a
// waiter that finds the unit held by another process looks whether that process still lives; if
// not, it gives the unit back on the dead taker's behalf and goes on. Every wait looks when it
// begins and when its time is up (a wait of 0 ms does both at once); nobody signals a death, so a
// sleeper also looks while the same holding lasts: first after kFirstTakerLookMs, then at twice the
// interval each time up to kLongestTakerLookMs, which bounds how long a dead taker keeps a sleeper
// waiting, while a long holding by a living taker wakes its sleepers only a few times a second.
constexpr std::uint64_t kFirstTakerLookMs = 20;
constexpr std::uint64_t kLongestTakerLookMs = 500;

}  // namespace

constinit thread_local bool t_took_unit_of_dead_holder __attribute__((tls_model("initial-exec"))) =
    false;

bool SemaphoreObject::BeforeSleep(FutexWaiter* waiter, HolderWatch* watch) {
  header()->sleepers.fetch_add(1, std::memory_order_seq_cst);
  const std::uint64_t current = header()->count_and_taker.load(std::memory_order_seq_cst);
  if (CountOf(current) != 0) return false;
  return !LookAtTakerWhenDue(current, waiter->expected, watch);
}

bool SemaphoreObject::FreedFromDeadHolder() {
  return GaveBackIfTakerIsGone(header()->count_and_taker.load(std::memory_order_seq_cst));
}

DWORD SemaphoreObject::TryAcquireFromTheLiving() {
  for (;;) {
    if (TryAcquire() == win::WAIT_OBJECT_0) return win::WAIT_OBJECT_0;
    const std::uint64_t current = header()->count_and_taker.load(std::memory_order_seq_cst);
    const std::uint32_t taker = OtherProcessTaker(current);
    if (taker == 0 || !PolledLookDue(taker) || !GaveBackIfTakerIsGone(current))
      return win::WAIT_TIMEOUT;
  }
}

bool SemaphoreObject::PolledLookDue(std::uint32_t taker) {
  const std::uint64_t holding =
      (std::uint64_t{taker} << 32) | header()->generation.load(std::memory_order_acquire);
  const std::uint64_t now = ClockCoarseNowMs();
  if (m_polledHolding.load(std::memory_order_relaxed) != holding) {
    m_polledHolding.store(holding, std::memory_order_relaxed);
    m_polledIntervalMs.store(kFirstTakerLookMs, std::memory_order_relaxed);
    m_polledLookAtMs.store(now + kFirstTakerLookMs, std::memory_order_relaxed);
    return true;
  }
  if (now < m_polledLookAtMs.load(std::memory_order_relaxed)) return false;
  const std::uint64_t interval =
      std::min(m_polledIntervalMs.load(std::memory_order_relaxed) * 2, kLongestTakerLookMs);
  m_polledIntervalMs.store(interval, std::memory_order_relaxed);
  m_polledLookAtMs.store(now + interval, std::memory_order_relaxed);
  return true;
}

std::uint32_t SemaphoreObject::OtherProcessTaker(std::uint64_t current) {
  const std::uint32_t taker = TakerOf(current);
  return CountOf(current) == 0 && taker != 0 && taker != OwnProcessTag() ? taker : 0;
}

bool SemaphoreObject::GaveBackIfTakerIsGone(std::uint64_t current) {
  const std::uint32_t taker = OtherProcessTaker(current);
  if (taker == 0 || !ProcessTagIsGone(taker)) return false;
  // Only the unit as the dead taker left it: a release or a take meanwhile changed the word. The
  // dead taker's tag stays beside the free unit for its next taker to see.
  if (header()->count_and_taker.compare_exchange_strong(current, CountAndTaker(1, taker),
                                                        std::memory_order_seq_cst)) {
    AnnounceSignal(header(), scope());
  }
  return true;
}

bool SemaphoreObject::LookAtTakerWhenDue(std::uint64_t current, std::uint32_t generation,
                                         HolderWatch* watch) {
  const std::uint32_t taker = OtherProcessTaker(current);
  if (taker == 0) {
    *watch = HolderWatch{};
    return false;
  }
  const std::uint64_t now = ClockNowMs();
  if (watch->holder != taker || watch->generation != generation) {
    *watch = HolderWatch{taker, generation, kFirstTakerLookMs, now + kFirstTakerLookMs};
    return false;
  }
  if (now < watch->look_at_ms) return false;
  if (GaveBackIfTakerIsGone(current)) {
    *watch = HolderWatch{};
    return true;
  }
  watch->interval_ms = std::min(watch->interval_ms * 2, kLongestTakerLookMs);
  watch->look_at_ms = now + watch->interval_ms;
  return false;
}

}  // namespace platform::kernel_internal

namespace platform {

bool TookUnitOfDeadHolder() {
  return kernel_internal::t_took_unit_of_dead_holder;
}

}  // namespace platform
