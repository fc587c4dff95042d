// Waiting a little for a FIFO lock before sleeping on it. The lock is held for a few copies only,
// so trying again after giving up the processor usually gets it without the sleep and the wake-up
// that a blocking wait costs both sides. Giving up the processor rather than pausing in place also
// lets a Get find a larger batch once it has the lock, so that a fast reader does not empty the
// FIFO after every element and make each following Put pay for waking it.
//
// A Put is the other way round: its wait is for a Get's copy out, a matter of a microsecond, and
// the writer is what sets the pace of the FIFO. Giving up the processor there costs the writer a
// trip through the scheduler far longer than the wait, and hands the reader the lock again while
// the writer is away, so that the reader takes a few elements at a time. A Put therefore waits in
// place first, briefly, and gives up the processor only when that was not enough.
#pragma once

#include <thread>

namespace plshared_detail {

// Tells the processor that this thread waits for another, without leaving it.
inline void PauseInPlace() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Calls `try_take` (true once the lock is held) with pauses in place between tries that double
// each time; false when the lock is still busy after the longest.
template <class TryTake>
bool SpinInPlaceForLock(TryTake try_take) {
  constexpr int kLongestPause = 256;  // pauses; all of them add up to twice this
  for (int pauses = 1;; pauses *= 2) {
    if (try_take()) return true;
    if (pauses > kLongestPause) return false;
    for (int i = 0; i < pauses; ++i) PauseInPlace();
  }
}

// Calls `try_take` (true once the lock is held) a bounded number of times, giving up the processor
// between tries; false when the lock is still busy.
template <class TryTake>
bool SpinForLock(TryTake try_take) {
  constexpr int kTries = 16;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (try_take()) return true;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace plshared_detail
