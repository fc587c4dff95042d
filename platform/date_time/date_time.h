// Dates and times in the user's locale: GetDateFormatA and GetTimeFormatA.
//
// The locale is the one the environment gives for LC_TIME (LC_ALL, then LC_TIME, then LANG), as a
// POSIX program finds it; a locale that is not installed counts as "C". The short date is the
// locale's date format (D_FMT: "12/24/26" in "C", "24.12.2026" in de_DE); the time is its time
// format (T_FMT). TIME_FORCE24HOURFORMAT turns a 12-hour format into the 24-hour one and drops its
// AM/PM marker, so "%I:%M:%S %p" reads "%H:%M:%S".
//
// As on Windows: `time` null means the current local time (GetLocalTime); the result counts the
// characters written with the NUL; a `size` of 0 asks for that count without writing; a buffer too
// small fails with ERROR_INSUFFICIENT_BUFFER; a date that does not exist (month 13, 30 February) or
// a time beyond 23:59:59 fails with ERROR_INVALID_PARAMETER, and so do a locale other than the
// user's or the system's default and a picture string (`format` must be null here: only the
// locale's own formats are offered). Flags other than those below fail with ERROR_INVALID_FLAGS.
#pragma once

#include <string>
#include <string_view>

#include "platform/last_error.h"
#include "platform/win_types.h"

namespace win {

using LCID = DWORD;

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

constexpr DWORD DATE_SHORTDATE = 0x00000001;
constexpr DWORD TIME_NOTIMEMARKER = 0x00000004;
constexpr DWORD TIME_FORCE24HOURFORMAT = 0x00000008;

constexpr DWORD ERROR_INVALID_FLAGS = 1004;

int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR buffer,
                   int size);
int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR buffer,
                   int size);

}  // namespace win

namespace platform {

// The strftime format that GetTimeFormatA uses for the locale's time format `t_fmt` under `flags`
// (TIME_* above); `t_fmt_of_x` stands in for %X. Exposed for tests: the machine may lack the
// locales whose formats need rewriting.
std::string TimeFormatFor(std::string_view t_fmt, win::DWORD flags, std::string_view t_fmt_of_x);

// For tests: the next `count` calls of `call` ("GetDateFormatA" or "GetTimeFormatA") fail with
// ERROR_INVALID_PARAMETER.
void InjectDateTimeFailures(const std::string& call, int count);

}  // namespace platform
