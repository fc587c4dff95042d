#include "platform/local_time.h"

#include "platform/clock.h"

namespace platform {

std::int64_t ClockEpochSeconds() {
  // The platform clock's local time is the one source of "now" for the fake and scaled clocks
  // alike; converting it back gives the instant. In the hour that repeats when daylight saving
  // ends, the system picks one of the two readings, as mktime does for any such local time.
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  return LocalTimeToEpochSeconds(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                                 now.wSecond);
}

}  // namespace platform
