/*
 * Reads the POSIX clocks, converts between epoch milliseconds and the machine's local time, and
 * sleeps or yields.
 */
#include "platform/clock_source.h"

#include <sched.h>
#include <time.h>

namespace platform::clock_source {
namespace {

std::int64_t NsOf(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  // The seconds are widened before the multiplication: in 32 bits, 3 seconds would already
  // overflow, as 3000000000 exceeds 2147483647.
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

std::int64_t MonotonicNs() {
  return NsOf(CLOCK_MONOTONIC);
}

std::int64_t CoarseMonotonicNs() {
  return NsOf(CLOCK_MONOTONIC_COARSE);
}

std::int64_t EpochMs() {
  return NsOf(CLOCK_REALTIME) / 1000000;
}

void ToLocalTime(std::int64_t epoch_ms, win::SYSTEMTIME* out) {
  time_t seconds = static_cast<time_t>(epoch_ms / 1000);
  tm local{};
  localtime_r(&seconds, &local);
  out->wYear = static_cast<win::WORD>(local.tm_year + 1900);
  out->wMonth = static_cast<win::WORD>(local.tm_mon + 1);
  out->wDayOfWeek = static_cast<win::WORD>(local.tm_wday);
  out->wDay = static_cast<win::WORD>(local.tm_mday);
  out->wHour = static_cast<win::WORD>(local.tm_hour);
  out->wMinute = static_cast<win::WORD>(local.tm_min);
  out->wSecond = static_cast<win::WORD>(local.tm_sec);
  out->wMilliseconds = static_cast<win::WORD>(epoch_ms % 1000);
}

std::int64_t FromLocalTime(const win::SYSTEMTIME& time) {
  tm local{};
  local.tm_year = time.wYear - 1900;
  local.tm_mon = time.wMonth - 1;
  local.tm_mday = time.wDay;
  local.tm_hour = time.wHour;
  local.tm_min = time.wMinute;
  local.tm_sec = time.wSecond;
  // -1 lets mktime work out whether daylight saving applies on that date; 0 would claim standard
  // time and could put a summer time an hour off.
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(mktime(&local)) * 1000 + time.wMilliseconds;
}

void SleepNs(std::int64_t ns) {
  timespec pause{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  // A signal can end nanosleep early, and the time left is not kept, so a caller that needs the
  // whole interval must read the clock again.
  nanosleep(&pause, nullptr);
}

void YieldThread() {
  sched_yield();
}

void FakeClockMoved() {}

}  // namespace platform::clock_source
