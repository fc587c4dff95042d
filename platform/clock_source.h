// What the platform clock (clock.cc) reads from and asks of the operating system, one backend per
// system: clock_posix.cc, clock_win.cc. Internal to platform/.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

namespace platform::clock_source {

// Real monotonic time in nanoseconds, from an origin of the system's; the coarse reading is on the
// same origin, cheaper and a few milliseconds behind at most.
std::int64_t MonotonicNs();
std::int64_t CoarseMonotonicNs();
// Real time in milliseconds since 1970-01-01 UTC.
std::int64_t EpochMs();
// Between a real time and the local time of the machine's time zone.
void ToLocalTime(std::int64_t epoch_ms, win::SYSTEMTIME* out);
std::int64_t FromLocalTime(const win::SYSTEMTIME& local);
// Sleeps for `ns` real nanoseconds; gives the processor up for a moment.
void SleepNs(std::int64_t ns);
void YieldThread();
// Called after every move of the fake clock (and its removal), after its change word was woken: a
// backend whose waits sleep on something other than futex words wakes them here.
void FakeClockMoved();

}  // namespace platform::clock_source
