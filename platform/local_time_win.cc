// Local time to an instant through Windows' own time zone rules: the fields are first carried into
// range on the calendar (as mktime does), then the local time is turned into UTC.
#include "platform/local_time.h"

#include <windows.h>

namespace platform {
namespace {

// 100-nanosecond intervals from 1601-01-01, where FILETIME counts from, to 1970-01-01.
constexpr std::int64_t kEpochAsFileTime = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10000000;

std::int64_t Ticks(const ::FILETIME& time) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                   time.dwLowDateTime);
}

::FILETIME FileTime(std::int64_t ticks) {
  const auto bits = static_cast<std::uint64_t>(ticks);
  return ::FILETIME{static_cast<::DWORD>(bits & 0xFFFFFFFF), static_cast<::DWORD>(bits >> 32)};
}

}  // namespace

std::int64_t LocalTimeToEpochSeconds(int year, int month, int day, int hour, int minute,
                                     int second) {
  // The month first, into its year; then the rest as an offset from that month's first day.
  const std::int64_t months = static_cast<std::int64_t>(year) * 12 + (month - 1);
  const std::int64_t whole_year = months >= 0 ? months / 12 : (months - 11) / 12;
  if (whole_year < 1601 || whole_year > 30827) return -1;
  ::SYSTEMTIME first{};
  first.wYear = static_cast<::WORD>(whole_year);
  first.wMonth = static_cast<::WORD>(months - whole_year * 12 + 1);
  first.wDay = 1;
  ::FILETIME start{};
  if (!::SystemTimeToFileTime(&first, &start)) return -1;
  const std::int64_t offset = (static_cast<std::int64_t>(day) - 1) * 86400 +
                              static_cast<std::int64_t>(hour) * 3600 +
                              static_cast<std::int64_t>(minute) * 60 + second;
  const ::FILETIME local_ticks = FileTime(Ticks(start) + offset * kTicksPerSecond);
  ::SYSTEMTIME local{};
  ::SYSTEMTIME utc{};
  ::FILETIME instant{};
  if (!::FileTimeToSystemTime(&local_ticks, &local) ||
      !::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) ||
      !::SystemTimeToFileTime(&utc, &instant)) {
    return -1;
  }
  return (Ticks(instant) - kEpochAsFileTime) / kTicksPerSecond;
}

}  // namespace platform
