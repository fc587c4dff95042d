// Futex words: the one way our threads and processes sleep until something changes. A word may sit
// in process memory (private) or in a shared mapping (shared).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

enum class FutexScope { kPrivate, kShared };

struct FutexWaiter {
  const std::atomic<std::uint32_t>* word;
  std::uint32_t expected;
  FutexScope scope;
};

enum class FutexWaitResult { kWoken, kTimedOut, kValueChanged, kInterrupted };

// Sleeps while *word == expected, at most `timeout_ns` real nanoseconds (none: no limit).
FutexWaitResult FutexWait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                          FutexScope scope, std::optional<std::int64_t> timeout_ns);

// Sleeps until any word differs from its expected value or is woken (at most 128 words).
// Returns the index woken, or -1 on time-out, or -2 when a value had already changed.
int FutexWaitAny(std::span<const FutexWaiter> waiters, std::optional<std::int64_t> timeout_ns);

// Wakes up to `count` sleepers on the word (INT32_MAX: all).
void FutexWake(const std::atomic<std::uint32_t>& word, int count, FutexScope scope);

}  // namespace platform
