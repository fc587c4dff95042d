// Sleeping on several futex words at once: a word that already moved, a time-out, and a wake of
// any one of them from another thread, which must not slip in between the look and the sleep.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/futex.h"

namespace {

using platform::FutexScope;
using platform::FutexWaitAny;
using platform::FutexWaiter;

TEST(FutexWaitAnyTest, AWordThatAlreadyMovedReturnsAtOnce) {
  std::atomic<std::uint32_t> first{0}, second{5};
  const FutexWaiter waiters[] = {{&first, 0, FutexScope::kPrivate},
                                 {&second, 4, FutexScope::kPrivate}};
  EXPECT_EQ(FutexWaitAny(waiters, std::nullopt), -2);
}

TEST(FutexWaitAnyTest, NoWakeEndsWithTheTimeOut) {
  std::atomic<std::uint32_t> first{0}, second{0};
  const FutexWaiter waiters[] = {{&first, 0, FutexScope::kPrivate},
                                 {&second, 0, FutexScope::kPrivate}};
  EXPECT_EQ(FutexWaitAny(waiters, 20 * 1000 * 1000), -1);
}

class FutexWaitAnyWakeTest : public ::testing::TestWithParam<int> {};

TEST_P(FutexWaitAnyWakeTest, AChangeOfEitherWordWakesTheWaiterWithItsIndex) {
  const int moved = GetParam();
  std::atomic<std::uint32_t> words[2] = {0, 0};
  const FutexWaiter waiters[] = {{&words[0], 0, FutexScope::kPrivate},
                                 {&words[1], 0, FutexScope::kPrivate}};
  std::atomic<bool> waiting{false};
  std::thread waker([&] {
    while (!waiting.load()) std::this_thread::yield();
    words[moved].store(1);
    platform::FutexWake(words[moved], INT32_MAX, FutexScope::kPrivate);
  });
  int woken;
  do {
    waiting = true;
    // No time-out: a lost wake hangs here, and ctest's time-out reports it.
    woken = FutexWaitAny(waiters, std::nullopt);
  } while (woken >= 0 && words[moved].load() == 0);
  waker.join();
  EXPECT_TRUE(woken == moved || woken == -2) << woken;
}

INSTANTIATE_TEST_SUITE_P(Words, FutexWaitAnyWakeTest, ::testing::Values(0, 1));

}  // namespace
