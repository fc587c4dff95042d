// Waiting a little for a FIFO lock before sleeping on it. The lock is held for a few copies only,
// so a holder on another processor usually gives it back within a few hundred cycles: trying again
// after a short pause gets it without the sleep and the wake-up that both sides would pay for.
#pragma once

#include <thread>

namespace plshared_detail {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Calls `try_take` (true once the lock is held) a bounded number of times, pausing between tries
// first briefly and then by giving up the processor; false when the lock is still busy.
template <class TryTake>
bool SpinForLock(TryTake try_take) {
  constexpr int kPausedTries = 24;
  constexpr int kYieldingTries = 8;
  for (int attempt = 0; attempt < kPausedTries; ++attempt) {
    if (try_take()) return true;
    for (int pause = 0; pause < (8 << (attempt / 8)); ++pause) CpuRelax();
  }
  for (int attempt = 0; attempt < kYieldingTries; ++attempt) {
    std::this_thread::yield();
    if (try_take()) return true;
  }
  return false;
}

}  // namespace plshared_detail
