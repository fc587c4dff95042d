// The daily re-initialisation and its restart attempts: at ReinitReceptionTime the
// receiver is stopped quietly, started again quietly 30 s later, and then every DelayBetweenRetry
// seconds until a start succeeds or the user chooses Start or Stop.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "hub/controller_state.h"
#include "hub/menu_enable_state.h"
#include "hub/message_catalogue.h"
#include "hub/setting_bounds.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "receiver/receiver_control.h"
#include "receiver/receiver_notifications.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"

namespace {

constexpr int kDefaultReinitHour = 23;
constexpr std::int64_t kSecondsPerDay = 86400;
// While a channel scan runs, the re-initialisation looks again this much later.
constexpr win::UINT kScanPostponementMs = 600000;
// From the quiet stop to the first restart attempt.
constexpr win::UINT kFirstRetryMs = 30000;
constexpr win::DWORD kDefaultRetryDelay = 300;

// A timer interval of `ms`, kept within what a timer holds (never wrapped to a short one, never
// negative).
win::UINT TimerInterval(std::int64_t ms) {
  return static_cast<win::UINT>(std::clamp<std::int64_t>(ms, 0, UINT_MAX));
}

// One decimal number as scanf's %d reads it: blanks, a sign, digits; false when there is none.
bool ReadNumber(const char*& text, int* value) {
  char* end = nullptr;
  long number = std::strtol(text, &end, 10);
  if (end == text) return false;
  text = end;
  *value = static_cast<int>(std::clamp<long>(number, INT_MIN, INT_MAX));
  return true;
}

// Hours and minutes of "H:M", each number that can be read replacing its default (23:00).
void ParseTimeOfDay(const char* text, int* hours, int* minutes) {
  *hours = kDefaultReinitHour;
  *minutes = 0;
  if (!ReadNumber(text, hours) || *text != ':') return;
  ++text;
  ReadNumber(text, minutes);
}

}  // namespace

void CReceiverControl::ComputeReinitTime() {
  Frame().KillTimer(ReinitTimer);
  ReinitTime = 0;
  char text[100] = {};
  if (!m_hub.FrameRegistryAccess().GetItemRegistry(ConfigItem::ReinitReceptionTime, 0, sizeof text,
                                                   text)) {
    return;
  }
  text[sizeof text - 1] = '\0';
  if (text[0] == '\0') return;
  int hours = 0, minutes = 0;
  ParseTimeOfDay(text, &hours, &minutes);

  win::SYSTEMTIME today{};
  win::GetLocalTime(&today);
  std::int64_t instant =
      platform::LocalTimeToEpochSeconds(today.wYear, today.wMonth, today.wDay, hours, minutes, 0);
  // A time of day so far out of range that no instant has it names no re-initialisation.
  if (instant < 0) return;
  const std::int64_t now = platform::ClockEpochSeconds();
  if (instant <= now) instant += kSecondsPerDay;
  // Hours or minutes so large that the instant lands beyond tomorrow wait a day at the most.
  instant = now + BoundSetting("ReinitReceptionTime", "seconds ahead", instant - now, 0,
                               kMaxReinitAheadSeconds);
  if (instant > INT32_MAX) return;
  ReinitTime = static_cast<std::int32_t>(instant);
}

void CReceiverControl::ScheduleReinit(bool recompute) {
  if (recompute) ComputeReinitTime();
  Frame().KillTimer(ReinitTimer);
  if (ReinitTime == 0) return;
  const win::UINT delay = TimerInterval((ReinitTime - platform::ClockEpochSeconds()) * 1000);
  if (Frame().SetTimer(ReinitTimer, delay) != 0) return;
  ShowCatalogueMessage(&Frame(), IDS_NEED_MORE_RESOURCES);
  if (Frame().SetTimer(ReinitTimer, delay) != 0) return;
  ShowCatalogueMessage(&Frame(), IDS_CANNOT_START_RECEIVER);
  StopReceiver(1);
}

void CReceiverControl::StopForRestart(RestartMode mode) {
  Frame().KillTimer(RetryTimer);
  win::DWORD delay = kDefaultRetryDelay;
  if (!m_hub.FrameRegistryAccess().GetItemRegistry(ConfigItem::DelayBetweenRetry, 0, sizeof delay,
                                                   &delay)) {
    delay = kDefaultRetryDelay;
  }
  RetryDelay = static_cast<win::DWORD>(BoundSetting("DelayBetweenRetry", "seconds", delay,
                                                    kMinRetryDelaySeconds, kMaxRetryDelaySeconds));
  RetryArmed = false;
  if (mode == RestartMode::kStopAndRetry && StopReceiver(0) &&
      Frame().SetTimer(RetryTimer, kFirstRetryMs) != 0)
    RetryArmed = true;
}

void CReceiverControl::OnReinitTimer() {
  if (ScanInProgress) {
    Frame().SetTimer(ReinitTimer, kScanPostponementMs);
    return;
  }
  if (platform::ClockEpochSeconds() < ReinitTime) {
    ScheduleReinit(false);
    return;
  }
  // Only a receiver that counts as running is re-initialised; a stopped one just gets the next
  // day's time.
  if (!TheMenuEnableState().StartEnabled) StopForRestart(RestartMode::kStopAndRetry);
  ScheduleReinit(true);
}

void CReceiverControl::OnRetryTimer() {
  if (!RetryArmed) {
    Frame().KillTimer(RetryTimer);
    return;
  }
  Frame().SetTimer(RetryTimer, TimerInterval(std::int64_t{RetryDelay} * 1000));
  if (StartReceiver(0)) {
    Frame().KillTimer(RetryTimer);
    RetryArmed = false;
  }
}
