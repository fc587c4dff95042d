// The operating system's part of GetDateFormatA and GetTimeFormatA
// (platform/date_time/date_time.h): a date or a time of day in the user's own format.
#pragma once

#include <optional>
#include <string>

#include "platform/date_time/date_time.h"

namespace platform {

enum class DateTimePart { kDate, kTime };

// `time` (checked already) as the user's locale writes its short date or its time under `flags`;
// nullopt when the locale cannot be had.
std::optional<std::string> FormatInUserLocale(DateTimePart part, win::DWORD flags,
                                              const win::SYSTEMTIME& time);

}  // namespace platform
