#include "platform/local_time.h"

#include <time.h>

namespace platform {

std::int64_t LocalTimeToEpochSeconds(int year, int month, int day, int hour, int minute,
                                     int second) {
  tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  time_t instant = mktime(&local);
  return instant == static_cast<time_t>(-1) ? -1 : static_cast<std::int64_t>(instant);
}

}  // namespace platform
