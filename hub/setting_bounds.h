// The waits that the controller reads from the registry, held to documented ranges: whatever a
// value says, no wait outlasts its bound, and the end of the session always comes in time. A value
// outside its range is used as the nearest bound, and said once per setting on standard error.
#pragma once

#include <cstdint>

// StartupDelay, seconds from the controller's start to the receiver's: at most a day.
constexpr std::uint32_t kMaxStartupDelaySeconds = 86400;
// StopTimeOut, milliseconds between two close requests: at most 10 s.
constexpr std::uint32_t kMaxStopTimeOutMs = 10000;
// DelayBetweenRetry, seconds between restart attempts: 1 s to a day.
constexpr std::uint32_t kMinRetryDelaySeconds = 1;
constexpr std::uint32_t kMaxRetryDelaySeconds = 86400;
// ReinitReceptionTime: the next re-initialisation is at most a day ahead.
constexpr std::int64_t kMaxReinitAheadSeconds = 86400;

// `value` of setting `name` (in `unit`) held to [least, most].
std::int64_t BoundSetting(const char* name, const char* unit, std::int64_t value,
                          std::int64_t least, std::int64_t most);
