// Calendar time on the platform clock: the instant now, and an instant built from a local date and
// time of day, in seconds since 1970-01-01 00:00 UTC. Both follow the clock of platform/clock.h,
// so the fake clock and LUMIVOX_TIME_SCALE move them as they move GetLocalTime.
#pragma once

#include <cstdint>

namespace platform {

// Now, in whole seconds since 1970 (what time() gives on the real clock).
std::int64_t ClockEpochSeconds();

// The instant of a local date and time of day, with the daylight-saving flag left to the system
// and every field allowed out of its range, as mktime does with tm_isdst -1: hour 25 is 01:00 of
// the next day, month 13 January of the next year. `month` counts from 1. -1 when the instant
// cannot be represented.
std::int64_t LocalTimeToEpochSeconds(int year, int month, int day, int hour, int minute,
                                     int second);

}  // namespace platform
