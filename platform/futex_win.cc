#include "platform/futex.h"

#include <windows.h>

namespace platform {
namespace {

// WaitOnAddress compares and sleeps on the word's own bytes.
void* Address(const std::atomic<std::uint32_t>& word) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  return const_cast<std::atomic<std::uint32_t>*>(&word);
}

}  // namespace

// Windows' futex words are a process's own: on this platform nothing sleeps on a word in shared
// memory, since the kernel objects between processes are Windows' own, so both scopes are the one.
FutexWaitResult FutexWait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                          FutexScope /*scope*/, std::optional<std::int64_t> timeout_ns) {
  DWORD timeout_ms = INFINITE;
  if (timeout_ns) {
    const std::int64_t ns = *timeout_ns < 0 ? 0 : *timeout_ns;
    // Rounded up, so that the caller's deadline has passed when the time-out is reported.
    const std::int64_t ms = (ns + 999999) / 1000000;
    timeout_ms = ms >= static_cast<std::int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
  }
  if (word.load() != expected) return FutexWaitResult::kValueChanged;
  if (::WaitOnAddress(Address(word), &expected, sizeof expected, timeout_ms)) {
    return FutexWaitResult::kWoken;
  }
  return ::GetLastError() == ERROR_TIMEOUT ? FutexWaitResult::kTimedOut
                                           : FutexWaitResult::kInterrupted;
}

void FutexWake(const std::atomic<std::uint32_t>& word, int count, FutexScope /*scope*/) {
  if (count == 1) {
    ::WakeByAddressSingle(Address(word));
  } else {
    ::WakeByAddressAll(Address(word));
  }
}

}  // namespace platform
