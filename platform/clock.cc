/*
 * Provides one millisecond clock that either follows real time, sped up by a scale, or stands
 * still until Advance() moves it. Both readers go through PlatformMsOf, which prefers the fake
 * time while one is installed. Waits go the other way: RealTimeoutNs turns platform time into real
 * time, or the sleeper waits on the fake's change word. Sleep, GetTickCount and GetLocalTime rest
 * on the same clock and so agree with each other.
 */
#include "platform/clock.h"

#include <cstdio>
#include <cstdlib>

#include <algorithm>

#include "platform/clock_source.h"
#include "platform/futex.h"

namespace platform {
namespace {

double ReadTimeScale() {
  const char* text = getenv("LUMIVOX_TIME_SCALE");
  if (text == nullptr || text[0] == '\0') return 1.0;
  char* end = nullptr;
  double scale = strtod(text, &end);
  // Trailing characters are refused as well as bad numbers, and the negated comparison also
  // catches NaN, for which scale <= 0.0 would be false.
  if (end == text || *end != '\0' || !(scale > 0.0) || scale > 1.0) {
    fprintf(stderr, "lumivox: ignoring LUMIVOX_TIME_SCALE=%s (must be a number with 0 < f <= 1)\n",
            text);
    return 1.0;
  }
  return scale;
}

// Taken once, at the first use of the clock, which is process start for every program that waits.
struct Origin {
  std::int64_t monotonic_ns = clock_source::MonotonicNs();
  std::int64_t epoch_ms = clock_source::EpochMs();
  double scale = ReadTimeScale();
};

const Origin& TheOrigin() {
  static const Origin origin;
  return origin;
}

struct Fake {
  std::atomic<bool> installed{false};
  std::atomic<std::uint64_t> now_ms{0};
  std::int64_t epoch_ms_at_zero = 0;
  std::atomic<std::uint32_t> change{0};
};

Fake& TheFake() {
  static Fake fake;
  return fake;
}

std::uint64_t PlatformMsOf(std::int64_t real_monotonic_ns) {
  Fake& fake = TheFake();
  if (fake.installed.load(std::memory_order_acquire)) return fake.now_ms.load();
  const Origin& origin = TheOrigin();
  // The coarse clock may stand a tick behind the origin taken from the fine one.
  const std::int64_t since_ns = std::max<std::int64_t>(real_monotonic_ns - origin.monotonic_ns, 0);
  // Dividing by a scale below 1 makes platform time run faster: at 0.5, one real second gives 1000
  // / 0.5 = 2000 ms.
  return static_cast<std::uint64_t>(static_cast<double>(since_ns) / 1e6 / origin.scale);
}

}  // namespace

std::uint64_t ClockNowMs() {
  return PlatformMsOf(clock_source::MonotonicNs());
}

std::uint64_t ClockCoarseNowMs() {
  return PlatformMsOf(clock_source::CoarseMonotonicNs());
}

double ClockTimeScale() {
  return TheOrigin().scale;
}

std::optional<std::int64_t> RealTimeoutNs(std::uint64_t platform_ms) {
  if (TheFake().installed.load(std::memory_order_acquire)) return std::nullopt;
  // The inverse of PlatformMsOf: at scale 0.5, a wait of 2000 platform ms lasts 1e9 ns, one real
  // second.
  return static_cast<std::int64_t>(static_cast<double>(platform_ms) * 1e6 * TheOrigin().scale);
}

const std::atomic<std::uint32_t>* ClockChangeWord() {
  Fake& fake = TheFake();
  return fake.installed.load(std::memory_order_acquire) ? &fake.change : nullptr;
}

void ClockSleepUntil(std::uint64_t deadline_ms) {
  for (;;) {
    const std::atomic<std::uint32_t>* change = ClockChangeWord();
    // The word is read before the time. If Advance() comes between this and the wait, the word no
    // longer equals seen and FutexWait returns at once instead of missing the change.
    std::uint32_t seen = change != nullptr ? change->load() : 0;
    std::uint64_t now = ClockNowMs();
    if (now >= deadline_ms) return;
    if (change != nullptr) {
      FutexWait(*change, seen, FutexScope::kPrivate, std::nullopt);
      continue;
    }
    clock_source::SleepNs(*RealTimeoutNs(deadline_ms - now));
  }
}

void FakeClock::Install(const win::SYSTEMTIME& local_time) {
  Fake& fake = TheFake();
  fake.epoch_ms_at_zero = clock_source::FromLocalTime(local_time);
  fake.now_ms.store(0);
  // Stored last with release order, so a reader that sees the flag set with acquire also sees the
  // epoch and the zeroed time.
  fake.installed.store(true, std::memory_order_release);
}

void FakeClock::Uninstall() {
  Fake& fake = TheFake();
  fake.installed.store(false, std::memory_order_release);
  // Changing the word before waking makes sleepers return to their loop, where they measure the
  // deadline against the real clock.
  fake.change.fetch_add(1);
  FutexWake(fake.change, INT32_MAX, FutexScope::kPrivate);
  clock_source::FakeClockMoved();
}

bool FakeClock::Installed() {
  return TheFake().installed.load(std::memory_order_acquire);
}

void FakeClock::Advance(std::uint64_t ms) {
  Fake& fake = TheFake();
  fake.now_ms.fetch_add(ms);
  // Follows the new time, so a sleeper that sees the changed word also reads the advanced clock.
  fake.change.fetch_add(1);
  FutexWake(fake.change, INT32_MAX, FutexScope::kPrivate);
  clock_source::FakeClockMoved();
}

}  // namespace platform

namespace win {

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    platform::clock_source::YieldThread();
    return;
  }
  // Needs its own branch, since the sum below would treat INFINITE as a finite wait of about 49.7
  // days.
  if (milliseconds == INFINITE) {
    for (;;) platform::ClockSleepUntil(UINT64_MAX);
  }
  platform::ClockSleepUntil(platform::ClockNowMs() + milliseconds);
}

DWORD GetTickCount() {
  // The cast keeps the low 32 bits, so the count wraps to 0 after 4294967296 ms; differences
  // should be taken in unsigned arithmetic.
  return static_cast<DWORD>(platform::ClockNowMs());
}

void GetLocalTime(LPSYSTEMTIME time) {
  platform::Fake& fake = platform::TheFake();
  std::int64_t epoch_ms;
  if (fake.installed.load(std::memory_order_acquire)) {
    epoch_ms = fake.epoch_ms_at_zero + static_cast<std::int64_t>(fake.now_ms.load());
  } else {
    // Adds scaled time to the starting epoch, so the wall clock speeds up together with the waits.
    epoch_ms = platform::TheOrigin().epoch_ms + static_cast<std::int64_t>(platform::ClockNowMs());
  }
  platform::clock_source::ToLocalTime(epoch_ms, time);
}

}  // namespace win
