// Dates and times in the user's locale are Windows' own: its short date and its time format, with
// the flags as Windows reads them.
#include "platform/date_time/user_locale.h"

#include <windows.h>

static_assert(sizeof(::SYSTEMTIME) == sizeof(win::SYSTEMTIME), "SYSTEMTIME is Windows' own");

namespace platform {

std::optional<std::string> FormatInUserLocale(DateTimePart part, win::DWORD flags,
                                              const win::SYSTEMTIME& time) {
  ::SYSTEMTIME native{};
  native.wYear = time.wYear;
  native.wMonth = time.wMonth;
  native.wDay = time.wDay;
  native.wHour = time.wHour;
  native.wMinute = time.wMinute;
  native.wSecond = time.wSecond;
  native.wMilliseconds = time.wMilliseconds;
  auto format = [&](char* buffer, int size) {
    return part == DateTimePart::kDate
               ? ::GetDateFormatA(LOCALE_USER_DEFAULT, flags, &native, nullptr, buffer, size)
               : ::GetTimeFormatA(LOCALE_USER_DEFAULT, flags, &native, nullptr, buffer, size);
  };
  const int needed = format(nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(needed), '\0');
  const int written = format(text.data(), needed);
  if (written <= 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(written - 1));
  return text;
}

}  // namespace platform
