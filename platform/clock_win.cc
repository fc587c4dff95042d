#include "platform/clock_source.h"

#include <windows.h>

#include <mutex>
#include <vector>

#include "platform/clock_win.h"

namespace platform::clock_source {
namespace {

// Between 1601-01-01 (FILETIME's origin) and 1970-01-01, in 100 ns units.
constexpr std::int64_t kFileTimeAtEpoch = 116444736000000000;

std::int64_t PerformanceFrequency() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER value{};
    ::QueryPerformanceFrequency(&value);  // never fails on Windows XP and later
    return static_cast<std::int64_t>(value.QuadPart);
  }();
  return frequency;
}

std::int64_t FileTimeToEpochMs(const FILETIME& time) {
  ULARGE_INTEGER units{};
  units.LowPart = time.dwLowDateTime;
  units.HighPart = time.dwHighDateTime;
  return (static_cast<std::int64_t>(units.QuadPart) - kFileTimeAtEpoch) / 10000;
}

FILETIME EpochMsToFileTime(std::int64_t epoch_ms) {
  ULARGE_INTEGER units{};
  units.QuadPart = static_cast<ULONGLONG>(epoch_ms * 10000 + kFileTimeAtEpoch);
  return FILETIME{units.LowPart, units.HighPart};
}

struct MoveWatchers {
  std::mutex mutex;
  std::vector<HANDLE> events;
};

MoveWatchers& TheMoveWatchers() {
  static MoveWatchers watchers;
  return watchers;
}

}  // namespace

std::int64_t MonotonicNs() {
  LARGE_INTEGER count{};
  ::QueryPerformanceCounter(&count);
  const std::int64_t frequency = PerformanceFrequency();
  const std::int64_t seconds = count.QuadPart / frequency;
  return seconds * 1000000000 + (count.QuadPart % frequency) * 1000000000 / frequency;
}

// The performance counter costs little on Windows, and another cheap clock (the tick count) runs
// from another origin than the fine one, which the platform clock's readings share.
std::int64_t CoarseMonotonicNs() {
  return MonotonicNs();
}

std::int64_t EpochMs() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return FileTimeToEpochMs(now);
}

void ToLocalTime(std::int64_t epoch_ms, win::SYSTEMTIME* out) {
  const FILETIME utc = EpochMsToFileTime(epoch_ms);
  SYSTEMTIME utc_fields{};
  SYSTEMTIME local{};
  if (!::FileTimeToSystemTime(&utc, &utc_fields) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc_fields, &local)) {
    // Only a time before 1601 or past 30827 fails, which no clock of this platform reads.
    local = SYSTEMTIME{};
  }
  static_assert(sizeof(win::SYSTEMTIME) == sizeof(SYSTEMTIME));
  out->wYear = local.wYear;
  out->wMonth = local.wMonth;
  out->wDayOfWeek = local.wDayOfWeek;
  out->wDay = local.wDay;
  out->wHour = local.wHour;
  out->wMinute = local.wMinute;
  out->wSecond = local.wSecond;
  out->wMilliseconds = static_cast<WORD>(epoch_ms % 1000);
}

std::int64_t FromLocalTime(const win::SYSTEMTIME& time) {
  SYSTEMTIME local{time.wYear, time.wMonth,  time.wDayOfWeek, time.wDay,
                   time.wHour, time.wMinute, time.wSecond,    time.wMilliseconds};
  SYSTEMTIME utc_fields{};
  FILETIME utc{};
  if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc_fields) ||
      !::SystemTimeToFileTime(&utc_fields, &utc)) {
    return 0;
  }
  return FileTimeToEpochMs(utc);
}

void SleepNs(std::int64_t ns) {
  // Rounded up, so that a sleep never ends before its deadline and the caller's loop does not spin.
  const std::int64_t ms = (ns + 999999) / 1000000;
  ::Sleep(ms >= static_cast<std::int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms));
}

void YieldThread() {
  ::SwitchToThread();
}

void FakeClockMoved() {
  MoveWatchers& watchers = TheMoveWatchers();
  std::lock_guard lock(watchers.mutex);
  for (HANDLE event : watchers.events) ::SetEvent(event);
}

}  // namespace platform::clock_source

namespace platform {

FakeClockMoveWatch::FakeClockMoveWatch() : event_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
  if (event_ == nullptr) return;  // Valid() tells the waiter, which then fails its wait
  auto& watchers = clock_source::TheMoveWatchers();
  std::lock_guard lock(watchers.mutex);
  watchers.events.push_back(event_);
}

FakeClockMoveWatch::~FakeClockMoveWatch() {
  if (event_ == nullptr) return;
  auto& watchers = clock_source::TheMoveWatchers();
  {
    std::lock_guard lock(watchers.mutex);
    std::erase(watchers.events, event_);
  }
  ::CloseHandle(event_);
}

}  // namespace platform
