/*
 * Checks the arguments of the date and time calls, gets the text from the system's backend and
 * copies it out under the Windows buffer rules. Both public calls run through one body, which
 * differs by part only in the flags, the validity check and the failure counter. The rewriting of
 * strftime formats stands apart from that path: a backend calls it when its locale gives such a
 * format.
 */
#include "platform/date_time/date_time.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/clock.h"
#include "platform/date_time/user_locale.h"

namespace platform {
namespace {

// Guards both counters below, which test code sets while other threads may be formatting.
std::mutex g_injection_mutex;
int g_date_failures = 0;
int g_time_failures = 0;

bool TakeInjectedFailure(int& count) {
  std::lock_guard lock(g_injection_mutex);
  if (count <= 0) return false;
  --count;
  return true;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The month is checked before the day because DaysInMonth indexes its table with it. 29 February
// passes for 2000 but not for 1900, which 100 divides and 400 does not.
bool ValidDate(const win::SYSTEMTIME& t) {
  return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth);
}

bool ValidTime(const win::SYSTEMTIME& t) {
  return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

// Copies `text` the Windows way: the count with the NUL, or the count needed for size 0.
int CopyOut(const std::string& text, win::LPSTR buffer, int size) {
  const int needed = static_cast<int>(text.size()) + 1;
  // Tested before the buffer, so asking for the count works with a null buffer: "24.12.2026" gives
  // 11.
  if (size == 0) return needed;
  if (buffer == nullptr || size < 0) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size < needed) {
    win::SetLastError(win::ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), static_cast<std::size_t>(needed));
  return needed;
}

bool KnownLocale(win::LCID locale) {
  return locale == win::LOCALE_USER_DEFAULT || locale == win::LOCALE_SYSTEM_DEFAULT;
}

}  // namespace

void InjectDateTimeFailures(const std::string& call, int count) {
  std::lock_guard lock(g_injection_mutex);
  if (call == "GetDateFormatA") g_date_failures = count;
  if (call == "GetTimeFormatA") g_time_failures = count;
}

std::string TimeFormatFor(std::string_view t_fmt, win::DWORD flags, std::string_view t_fmt_of_x) {
  const bool force24 = (flags & win::TIME_FORCE24HOURFORMAT) != 0;
  const bool drop_marker = force24 || (flags & win::TIME_NOTIMEMARKER) != 0;
  std::string out;
  bool skip_blank = false;
  for (std::size_t i = 0; i < t_fmt.size(); ++i) {
    if (t_fmt[i] != '%') {
      if (!(skip_blank && t_fmt[i] == ' ')) out += t_fmt[i];
      skip_blank = false;
      continue;
    }
    skip_blank = false;
    // A conversion: flags, a width and an E or O modifier may stand before its letter.
    std::size_t end = i + 1;
    while (end < t_fmt.size() && std::strchr("_-0^#", t_fmt[end]) != nullptr) ++end;
    while (end < t_fmt.size() && t_fmt[end] >= '0' && t_fmt[end] <= '9') ++end;
    if (end < t_fmt.size() && (t_fmt[end] == 'E' || t_fmt[end] == 'O')) ++end;
    // A conversion cut off by the end of the format is copied as it stands.
    if (end >= t_fmt.size()) {
      out.append(t_fmt.substr(i));
      break;
    }
    const char letter = t_fmt[end];
    std::string conversion(t_fmt.substr(i, end + 1 - i));
    if (letter == 'X') {
      // The fixed format passed down holds no %X, so the recursion ends even when the %X format
      // itself contains %X.
      out += TimeFormatFor(t_fmt_of_x, flags, "%H:%M:%S");
    } else if ((letter == 'p' || letter == 'P') && drop_marker) {
      // The marker goes with the blank that parts it from the time.
      if (!out.empty() && out.back() == ' ') {
        out.pop_back();
      } else {
        // With no blank before the marker, the one after it goes instead: "%p %I:%M" becomes
        // "%H:%M" in 24-hour form.
        skip_blank = true;
      }
    } else if (force24 && letter == 'r') {
      // %r stands for a whole 12-hour time with its marker, so it is replaced outright.
      out += "%H:%M:%S";
    } else if (force24 && letter == 'I') {
      // Only the letter changes, which keeps flags and width: "%-I" becomes "%-H".
      conversion.back() = 'H';
      out += conversion;
    } else if (force24 && letter == 'l') {
      conversion.back() = 'k';
      out += conversion;
    } else {
      // "%%" also lands here as a pair, so the p in "%%p" is plain text and not a marker.
      out += conversion;
    }
    i = end;
  }
  return out;
}

}  // namespace platform

namespace platform {
namespace {

// The one body of both calls: the refusals, the current time for a null one, and the text of the
// locale's format for `part`.
int FormatPart(DateTimePart part, win::LCID locale, win::DWORD flags, const win::SYSTEMTIME* time,
               win::LPCSTR format, win::LPSTR buffer, int size) {
  // Taken before any check, so a call with bad arguments uses up an injected failure too.
  if (TakeInjectedFailure(part == DateTimePart::kDate ? g_date_failures : g_time_failures)) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return 0;
  }
  const win::DWORD known_flags = part == DateTimePart::kDate
                                     ? win::DATE_SHORTDATE
                                     : win::TIME_NOTIMEMARKER | win::TIME_FORCE24HOURFORMAT;
  if ((flags & ~known_flags) != 0) {
    win::SetLastError(win::ERROR_INVALID_FLAGS);
    return 0;
  }
  // Declared outside the branch because `time` may point to it until the text is made.
  win::SYSTEMTIME now{};
  if (time == nullptr) {
    win::GetLocalTime(&now);
    time = &now;
  }
  // Only the part being formatted is checked: a time call accepts a SYSTEMTIME whose date fields
  // are all zero.
  const bool valid = part == DateTimePart::kDate ? ValidDate(*time) : ValidTime(*time);
  if (!KnownLocale(locale) || format != nullptr || !valid) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::optional<std::string> text = FormatInUserLocale(part, flags, *time);
  if (!text) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return 0;
  }
  return CopyOut(*text, buffer, size);
}

}  // namespace
}  // namespace platform

namespace win {

int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR buffer,
                   int size) {
  return platform::FormatPart(platform::DateTimePart::kDate, locale, flags, time, format, buffer,
                              size);
}

int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR buffer,
                   int size) {
  return platform::FormatPart(platform::DateTimePart::kTime, locale, flags, time, format, buffer,
                              size);
}

}  // namespace win
