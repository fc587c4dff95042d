// The one platform clock behind Sleep, GetTickCount, GetLocalTime, timers and wait time-outs.
//
// Three modes:
// - the real clock;
// - the scaled clock (LUMIVOX_TIME_SCALE=f, 0 < f <= 1, tests only): from process start, platform
//   time runs 1/f times as fast as real time, so a 60 s start-up delay passes in 60*f real seconds;
// - the fake clock (unit tests): time stands still until the test advances it by hand.
//
// Code that sleeps or waits with a time-out converts the platform interval to a real one with
// RealTimeoutNs and, under the fake clock, adds ClockChangeWord to what it sleeps on, so that
// advancing the clock wakes it to look at its deadline again.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/win_types.h"

namespace platform {

// Milliseconds of platform time since this process started (monotonic).
std::uint64_t ClockNowMs();
// The same, read from the kernel's coarse clock: a few milliseconds behind at most, and cheap
// enough for a look on every call of a path that is polled.
std::uint64_t ClockCoarseNowMs();

// The time scale in force: 1 for the real clock, f for LUMIVOX_TIME_SCALE=f.
double ClockTimeScale();

// How long, in real nanoseconds, a platform interval of `platform_ms` lasts. Under the fake clock
// the interval never ends on its own, so there is no real limit (nullopt).
std::optional<std::int64_t> RealTimeoutNs(std::uint64_t platform_ms);

// The word that changes whenever the fake clock moves; nullptr while the real or scaled clock runs.
const std::atomic<std::uint32_t>* ClockChangeWord();

// Sleeps until platform time has reached `deadline_ms` (a ClockNowMs value).
void ClockSleepUntil(std::uint64_t deadline_ms);

// The fake clock. Install it before starting the threads that use the clock.
class FakeClock {
 public:
  // Installs the fake clock standing at `local_time`, platform time 0.
  static void Install(const win::SYSTEMTIME& local_time);
  static void Uninstall();
  static bool Installed();
  // Moves platform time and local time forward and wakes every sleeper and timed waiter.
  static void Advance(std::uint64_t ms);
};

}  // namespace platform

namespace win {

void Sleep(DWORD milliseconds);
DWORD GetTickCount();
void GetLocalTime(LPSYSTEMTIME time);

}  // namespace win
