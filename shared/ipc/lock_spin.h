// Waiting a little for a FIFO lock before sleeping on it. The lock is held for a few copies only,
// so trying again after giving up the processor usually gets it without the sleep and the wake-up
// that a blocking wait costs both sides. Giving up the processor rather than pausing in place also
// lets a Get find a larger batch once it has the lock, so that a fast reader does not empty the
// FIFO after every element and make each following Put pay for waking it.
#pragma once

#include <thread>

namespace plshared_detail {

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
