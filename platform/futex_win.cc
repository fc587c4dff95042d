#include "platform/futex.h"

#include <windows.h>

#include <algorithm>

namespace platform {
namespace {

// WaitOnAddress compares and sleeps on the word's own bytes.
void* Address(const std::atomic<std::uint32_t>& word) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  return const_cast<std::atomic<std::uint32_t>*>(&word);
}

// WaitOnAddress sleeps on one address: a wait on several sleeps on this word instead, which every
// wake of any word moves on. Read before the words are looked at, it lets no wake slip between
// the look and the sleep.
std::atomic<std::uint32_t> g_any_wake{0};

DWORD TimeoutMs(std::optional<std::int64_t> timeout_ns) {
  if (!timeout_ns) return INFINITE;
  const std::int64_t ns = *timeout_ns < 0 ? 0 : *timeout_ns;
  // Rounded up, so that the caller's deadline has passed when the time-out is reported.
  const std::int64_t ms = (ns + 999999) / 1000000;
  return ms >= static_cast<std::int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace

// Windows' futex words are a process's own: on this platform nothing sleeps on a word in shared
// memory, since the kernel objects between processes are Windows' own, so both scopes are the one.
FutexWaitResult FutexWait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                          FutexScope /*scope*/, std::optional<std::int64_t> timeout_ns) {
  const DWORD timeout_ms = TimeoutMs(timeout_ns);
  if (word.load() != expected) return FutexWaitResult::kValueChanged;
  if (::WaitOnAddress(Address(word), &expected, sizeof expected, timeout_ms)) {
    return FutexWaitResult::kWoken;
  }
  return ::GetLastError() == ERROR_TIMEOUT ? FutexWaitResult::kTimedOut
                                           : FutexWaitResult::kInterrupted;
}

int FutexWaitAny(std::span<const FutexWaiter> waiters, std::optional<std::int64_t> timeout_ns) {
  std::uint32_t seen = g_any_wake.load();
  auto changed = [&]() -> int {
    for (std::size_t i = 0; i < waiters.size(); ++i) {
      if (waiters[i].word->load() != waiters[i].expected) return static_cast<int>(i);
    }
    return -1;
  };
  if (changed() >= 0) return -2;
  if (!::WaitOnAddress(Address(g_any_wake), &seen, sizeof seen, TimeoutMs(timeout_ns))) {
    return changed() >= 0 ? changed() : -1;
  }
  // Woken by a word of another waiter, perhaps: the first of ours that moved, else the first.
  return std::max(changed(), 0);
}

void FutexWake(const std::atomic<std::uint32_t>& word, int count, FutexScope /*scope*/) {
  if (count == 1) {
    ::WakeByAddressSingle(Address(word));
  } else {
    ::WakeByAddressAll(Address(word));
  }
  g_any_wake.fetch_add(1);
  ::WakeByAddressAll(Address(g_any_wake));
}

}  // namespace platform
