#include "platform/clock.h"

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>

#include "platform/futex.h"

namespace platform {
namespace {

std::int64_t RealMonotonicNs(clockid_t clock = CLOCK_MONOTONIC) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t RealEpochMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

double ReadTimeScale() {
  const char* text = getenv("LUMIVOX_TIME_SCALE");
  if (text == nullptr || text[0] == '\0') return 1.0;
  char* end = nullptr;
  double scale = strtod(text, &end);
  if (end == text || *end != '\0' || !(scale > 0.0) || scale > 1.0) {
    fprintf(stderr, "lumivox: ignoring LUMIVOX_TIME_SCALE=%s (must be a number with 0 < f <= 1)\n",
            text);
    return 1.0;
  }
  return scale;
}

// Taken once, at the first use of the clock, which is process start for every program that waits.
struct Origin {
  std::int64_t monotonic_ns = RealMonotonicNs();
  std::int64_t epoch_ms = RealEpochMs();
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

void ToSystemTime(std::int64_t epoch_ms, win::SYSTEMTIME* out) {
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

std::int64_t FromSystemTime(const win::SYSTEMTIME& time) {
  tm local{};
  local.tm_year = time.wYear - 1900;
  local.tm_mon = time.wMonth - 1;
  local.tm_mday = time.wDay;
  local.tm_hour = time.wHour;
  local.tm_min = time.wMinute;
  local.tm_sec = time.wSecond;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(mktime(&local)) * 1000 + time.wMilliseconds;
}

}  // namespace

namespace {

std::uint64_t PlatformMsOf(clockid_t clock) {
  Fake& fake = TheFake();
  if (fake.installed.load(std::memory_order_acquire)) return fake.now_ms.load();
  const Origin& origin = TheOrigin();
  // The coarse clock may stand a tick behind the origin taken from the fine one.
  const std::int64_t since_ns =
      std::max<std::int64_t>(RealMonotonicNs(clock) - origin.monotonic_ns, 0);
  return static_cast<std::uint64_t>(static_cast<double>(since_ns) / 1e6 / origin.scale);
}

}  // namespace

std::uint64_t ClockNowMs() {
  return PlatformMsOf(CLOCK_MONOTONIC);
}

std::uint64_t ClockCoarseNowMs() {
  return PlatformMsOf(CLOCK_MONOTONIC_COARSE);
}

double ClockTimeScale() {
  return TheOrigin().scale;
}

std::optional<std::int64_t> RealTimeoutNs(std::uint64_t platform_ms) {
  if (TheFake().installed.load(std::memory_order_acquire)) return std::nullopt;
  return static_cast<std::int64_t>(static_cast<double>(platform_ms) * 1e6 * TheOrigin().scale);
}

const std::atomic<std::uint32_t>* ClockChangeWord() {
  Fake& fake = TheFake();
  return fake.installed.load(std::memory_order_acquire) ? &fake.change : nullptr;
}

void ClockSleepUntil(std::uint64_t deadline_ms) {
  for (;;) {
    const std::atomic<std::uint32_t>* change = ClockChangeWord();
    std::uint32_t seen = change != nullptr ? change->load() : 0;
    std::uint64_t now = ClockNowMs();
    if (now >= deadline_ms) return;
    if (change != nullptr) {
      FutexWait(*change, seen, FutexScope::kPrivate, std::nullopt);
      continue;
    }
    std::int64_t ns = *RealTimeoutNs(deadline_ms - now);
    timespec pause{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    nanosleep(&pause, nullptr);
  }
}

void FakeClock::Install(const win::SYSTEMTIME& local_time) {
  Fake& fake = TheFake();
  fake.epoch_ms_at_zero = FromSystemTime(local_time);
  fake.now_ms.store(0);
  fake.installed.store(true, std::memory_order_release);
}

void FakeClock::Uninstall() {
  Fake& fake = TheFake();
  fake.installed.store(false, std::memory_order_release);
  fake.change.fetch_add(1);
  FutexWake(fake.change, INT32_MAX, FutexScope::kPrivate);
}

bool FakeClock::Installed() {
  return TheFake().installed.load(std::memory_order_acquire);
}

void FakeClock::Advance(std::uint64_t ms) {
  Fake& fake = TheFake();
  fake.now_ms.fetch_add(ms);
  fake.change.fetch_add(1);
  FutexWake(fake.change, INT32_MAX, FutexScope::kPrivate);
}

}  // namespace platform

namespace win {

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) platform::ClockSleepUntil(UINT64_MAX);
  }
  platform::ClockSleepUntil(platform::ClockNowMs() + milliseconds);
}

DWORD GetTickCount() {
  return static_cast<DWORD>(platform::ClockNowMs());
}

void GetLocalTime(LPSYSTEMTIME time) {
  platform::Fake& fake = platform::TheFake();
  std::int64_t epoch_ms;
  if (fake.installed.load(std::memory_order_acquire)) {
    epoch_ms = fake.epoch_ms_at_zero + static_cast<std::int64_t>(fake.now_ms.load());
  } else {
    epoch_ms = platform::TheOrigin().epoch_ms + static_cast<std::int64_t>(platform::ClockNowMs());
  }
  platform::ToSystemTime(epoch_ms, time);
}

}  // namespace win
