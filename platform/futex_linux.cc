/*
 * Wraps the Linux futex system calls, which put a thread to sleep only if a word still holds the
 * value the caller last saw. FutexWait handles one word, FutexWaitAny several, and FutexWake
 * rouses sleepers. The kernel compares and sleeps in one step, so a waker must store the new value
 * before it wakes.
 */
#include "platform/futex.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#ifndef SYS_futex_waitv
#define SYS_futex_waitv 449
#endif

namespace platform {
namespace {

int Op(int op, FutexScope scope) {
  // Waiter and waker must name the same scope, or the kernel will not match them.
  return scope == FutexScope::kPrivate ? (op | FUTEX_PRIVATE_FLAG) : op;
}

std::uint32_t* Address(const std::atomic<std::uint32_t>& word) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  return reinterpret_cast<std::uint32_t*>(const_cast<std::atomic<std::uint32_t>*>(&word));
}

timespec MonotonicDeadline(std::int64_t timeout_ns) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Both parts are below a second, so at most one second carries: 0.9 s now plus a 1.3 s timeout
  // gives 1200000000, that is one extra second and 200000000 ns.
  std::int64_t total = now.tv_nsec + timeout_ns % 1000000000;
  timespec deadline{};
  deadline.tv_sec = now.tv_sec + timeout_ns / 1000000000 + total / 1000000000;
  deadline.tv_nsec = total % 1000000000;
  return deadline;
}

}  // namespace

FutexWaitResult FutexWait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                          FutexScope scope, std::optional<std::int64_t> timeout_ns) {
  timespec relative{};
  timespec* timeout = nullptr;
  if (timeout_ns) {
    // A negative timeout, such as a deadline already past, becomes zero because the kernel rejects
    // negative times.
    std::int64_t ns = *timeout_ns < 0 ? 0 : *timeout_ns;
    relative.tv_sec = ns / 1000000000;
    relative.tv_nsec = ns % 1000000000;
    timeout = &relative;
  }
  long rc = syscall(SYS_futex, Address(word), Op(FUTEX_WAIT, scope), expected, timeout, nullptr, 0);
  // A wake does not prove that the word changed; the caller should test it again.
  if (rc == 0) return FutexWaitResult::kWoken;
  switch (errno) {
    case ETIMEDOUT: return FutexWaitResult::kTimedOut;
    case EAGAIN: return FutexWaitResult::kValueChanged;
    default: return FutexWaitResult::kInterrupted;
  }
}

int FutexWaitAny(std::span<const FutexWaiter> waiters, std::optional<std::int64_t> timeout_ns) {
  std::vector<futex_waitv> vector(waiters.size());
  for (size_t i = 0; i < waiters.size(); ++i) {
    vector[i] = {};
    vector[i].val = waiters[i].expected;
    vector[i].uaddr = reinterpret_cast<std::uintptr_t>(Address(*waiters[i].word));
    vector[i].flags = FUTEX_32 | (waiters[i].scope == FutexScope::kPrivate ? FUTEX_PRIVATE_FLAG : 0);
  }
  timespec deadline{};
  timespec* deadline_ptr = nullptr;
  if (timeout_ns) {
    // Unlike FUTEX_WAIT, futex_waitv takes an absolute time, on the clock named in the call.
    deadline = MonotonicDeadline(*timeout_ns < 0 ? 0 : *timeout_ns);
    deadline_ptr = &deadline;
  }
  long rc = syscall(SYS_futex_waitv, vector.data(), static_cast<unsigned>(vector.size()), 0,
                    deadline_ptr, CLOCK_MONOTONIC);
  if (rc >= 0) return static_cast<int>(rc);
  if (errno == ETIMEDOUT) return -1;
  return -2;  // EAGAIN (a value changed) or EINTR: the caller looks again
}

void FutexWake(const std::atomic<std::uint32_t>& word, int count, FutexScope scope) {
  syscall(SYS_futex, Address(word), Op(FUTEX_WAKE, scope), count, nullptr, nullptr, 0);
}

}  // namespace platform
