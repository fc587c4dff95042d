#include "platform/kernel/kernel_object_internal_posix.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <thread>

#include "platform/clock.h"
#include "platform/futex.h"
#include "platform/kernel/event_posix.h"

namespace platform::kernel_internal {
namespace {

constexpr std::size_t kMaxWaitWords = win::MAXIMUM_WAIT_OBJECTS + 1;  // + the fake clock's word

// A wait on events only, none of them set: looks at them a few times, giving up the processor
// between looks, before the wait sleeps. An event that its setter sets again soon after its waiter
// reset it (a FIFO's data event, drained by a consumer while the producer goes on) is then taken
// without a sleep, and its Set costs the setter no wake-up. The looks are a few turns of the
// scheduler apart: a waiter that looked after every turn would take a FIFO's elements one or two at
// a time, each time pulling the FIFO's lock and header from the producer's cache, where a look some
// microseconds later, still far sooner than a wake-up from a sleep, finds a batch. A timed wait
// stops looking at its deadline (`deadline_ms`, 0 for none): on a busy processor each turn may last
// a time slice. Returns the wait's result when a look took an event, WAIT_TIMEOUT when the wait is
// to go on as it would have.
DWORD LookBeforeSleep(KernelObject* const* objects, std::size_t count, std::uint64_t deadline_ms) {
  constexpr int kTurnsBetweenLooks = 4;
  std::uint32_t looks = UINT32_MAX;
  for (std::size_t i = 0; i < count; ++i) {
    if (!objects[i]->IsModuleKind(ObjectKind::kEvent)) return win::WAIT_TIMEOUT;
    looks = std::min(looks, static_cast<const EventObject*>(objects[i])->LooksBeforeSleep());
  }
  DWORD result = win::WAIT_TIMEOUT;
  for (std::uint32_t look = 0; look < looks && result == win::WAIT_TIMEOUT; ++look) {
    if (deadline_ms != 0 && ClockNowMs() >= deadline_ms) break;
    for (int turn = 0; turn < kTurnsBetweenLooks; ++turn) std::this_thread::yield();
    for (std::size_t i = 0; i < count; ++i) {
      auto* event = static_cast<EventObject*>(objects[i]);
      if (event->LooksSet() && event->TryAcquire() == win::WAIT_OBJECT_0) {
        result = win::WAIT_OBJECT_0 + static_cast<DWORD>(i);
        break;
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    static_cast<EventObject*>(objects[i])->LooksFoundTheEvent(result != win::WAIT_TIMEOUT);
  }
  return result;
}

}  // namespace

// Wait-any over `count` waitable objects. Each round reads every word, then tries the objects in
// order (so the lowest signalled index wins), then sleeps on all words at once until one changes.
// Sleeping on several words is sound because each object's own argument holds for its word alone:
// every object is counted as slept on before the one futex call reads all words, so a signal of any
// of them after its word was read either moves that word before the call or wakes the call. The
// fake clock's word is a counter that only goes up, read before the time is, so an advance after
// that read keeps the sleep from beginning or wakes it. A wait whose objects are held by others
// asks them whether their holders died when it begins and when its time is up, and sleeps no later
// than the time at which any of them asks to look again.
DWORD WaitAny(KernelObject* const* objects, std::size_t count, DWORD milliseconds) {
  const bool timed = milliseconds != win::INFINITE;
  bool looked = milliseconds == 0;
  const std::uint64_t deadline = timed ? ClockNowMs() + milliseconds : 0;
  std::array<FutexWaiter, kMaxWaitWords> waiters;
  std::array<KernelObject::HolderWatch, win::MAXIMUM_WAIT_OBJECTS> watches{};
  bool slept = false;
  bool begun = false;
  DWORD result = win::WAIT_TIMEOUT;
  std::size_t taken = count;
  for (;;) {
    for (std::size_t i = 0; i < count; ++i) waiters[i] = objects[i]->WaitWord();
    const std::atomic<std::uint32_t>* clock_word = ClockChangeWord();
    std::uint32_t clock_seen = clock_word != nullptr ? clock_word->load() : 0;
    for (std::size_t i = 0; i < count && taken == count; ++i) {
      DWORD attempt = objects[i]->TryAcquire();
      if (attempt == win::WAIT_TIMEOUT) continue;
      if (attempt == win::WAIT_FAILED) {
        win::SetLastError(win::ERROR_MUTANT_LIMIT_EXCEEDED);
        result = win::WAIT_FAILED;
      } else {
        result = attempt + static_cast<DWORD>(i);
      }
      taken = i;
    }
    if (taken != count) break;

    const bool time_is_up = timed && (milliseconds == 0 || ClockNowMs() >= deadline);
    if (!begun || time_is_up) {
      begun = true;
      bool freed = false;
      for (std::size_t i = 0; i < count; ++i) freed = objects[i]->FreedFromDeadHolder() || freed;
      if (freed) continue;
    }
    if (time_is_up) break;
    if (!looked) {
      looked = true;
      result = LookBeforeSleep(objects, count, deadline);
      if (result != win::WAIT_TIMEOUT) return result;
    }

    std::optional<std::uint64_t> wake_at_ms;
    if (timed) wake_at_ms = deadline;
    bool may_sleep = true;
    for (std::size_t i = 0; i < count; ++i) {
      if (!objects[i]->BeforeSleep(&waiters[i], &watches[i])) may_sleep = false;
      const std::uint64_t look_at_ms = watches[i].look_at_ms;
      if (look_at_ms != 0 && (!wake_at_ms || *wake_at_ms > look_at_ms)) wake_at_ms = look_at_ms;
    }
    std::optional<std::int64_t> timeout_ns;
    std::size_t words = count;
    if (wake_at_ms) {
      const std::uint64_t now = ClockNowMs();
      timeout_ns = RealTimeoutNs(*wake_at_ms > now ? *wake_at_ms - now : 0);
      if (clock_word != nullptr) waiters[words++] = {clock_word, clock_seen, FutexScope::kPrivate};
    }
    slept = true;
    if (!may_sleep) {
      // One of the objects may be free already: look again.
    } else if (words == 1) {
      FutexWait(*waiters[0].word, waiters[0].expected, waiters[0].scope, timeout_ns);
    } else {
      FutexWaitAny(std::span<const FutexWaiter>(waiters.data(), words), timeout_ns);
    }
    for (std::size_t i = 0; i < count; ++i) objects[i]->AfterSleep();
  }
  if (slept) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i != taken) objects[i]->LeftWaitWithoutIt();
    }
  }
  return result;
}

}  // namespace platform::kernel_internal
