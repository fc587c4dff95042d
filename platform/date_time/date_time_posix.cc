#include "platform/date_time/date_time.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"

namespace platform {
namespace {

std::mutex g_injection_mutex;
int g_date_failures = 0;
int g_time_failures = 0;

bool TakeInjectedFailure(int& count) {
  std::lock_guard lock(g_injection_mutex);
  if (count <= 0) return false;
  --count;
  return true;
}

// The LC_TIME part of locale `name`; "C" when that locale is not installed.
class TimeLocale {
 public:
  explicit TimeLocale(const std::string& name) {
    locale_ = newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (locale_ == static_cast<locale_t>(nullptr)) {
      locale_ = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }
  }
  ~TimeLocale() {
    if (locale_ != static_cast<locale_t>(nullptr)) freelocale(locale_);
  }
  TimeLocale(const TimeLocale&) = delete;
  TimeLocale& operator=(const TimeLocale&) = delete;
  bool ok() const { return locale_ != static_cast<locale_t>(nullptr); }
  std::string Info(nl_item item) const { return nl_langinfo_l(item, locale_); }
  std::string Format(const std::string& format, const tm& when) const {
    char text[256];
    std::size_t n = strftime_l(text, sizeof text, format.c_str(), &when, locale_);
    return std::string(text, n);
  }

 private:
  locale_t locale_;
};

// The locale the environment names for LC_TIME, as setlocale reads it: LC_ALL, then LC_TIME, then
// LANG, the first that is set and not empty; "C" for none.
std::string EnvironmentTimeLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "C";
}

// The environment's LC_TIME locale. Loading a locale opens and maps its files, which costs many
// times a format: the one last loaded is kept, and another is loaded only when the environment
// names another.
std::shared_ptr<const TimeLocale> EnvironmentTimeLocale() {
  struct Loaded {
    std::mutex mutex;
    std::string name;
    std::shared_ptr<const TimeLocale> locale;
  };
  static Loaded* loaded = new Loaded;  // used until the process ends, by any thread
  std::string name = EnvironmentTimeLocaleName();
  std::lock_guard lock(loaded->mutex);
  if (loaded->locale == nullptr || name != loaded->name) {
    loaded->locale = std::make_shared<const TimeLocale>(name);
    loaded->name = std::move(name);
  }
  return loaded->locale;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
long DaysFromCivil(int year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long year_of_era = year - era * 400;
  const long day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

bool ValidDate(const win::SYSTEMTIME& t) {
  return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth);
}

bool ValidTime(const win::SYSTEMTIME& t) {
  return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

tm ToTm(const win::SYSTEMTIME& t, bool with_date) {
  tm when{};
  when.tm_hour = t.wHour;
  when.tm_min = t.wMinute;
  when.tm_sec = t.wSecond;
  // A time alone still needs a date for %a and the like; 1 January 1970 stands in.
  const int year = with_date ? t.wYear : 1970;
  const int month = with_date ? t.wMonth : 1;
  const int day = with_date ? t.wDay : 1;
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  const long days = DaysFromCivil(year, month, day);
  when.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  when.tm_yday = static_cast<int>(days - DaysFromCivil(year, 1, 1));
  when.tm_isdst = -1;
  return when;
}

// Copies `text` the Windows way: the count with the NUL, or the count needed for size 0.
int CopyOut(const std::string& text, win::LPSTR buffer, int size) {
  const int needed = static_cast<int>(text.size()) + 1;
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
    if (end >= t_fmt.size()) {
      out.append(t_fmt.substr(i));
      break;
    }
    const char letter = t_fmt[end];
    std::string conversion(t_fmt.substr(i, end + 1 - i));
    if (letter == 'X') {
      out += TimeFormatFor(t_fmt_of_x, flags, "%H:%M:%S");
    } else if ((letter == 'p' || letter == 'P') && drop_marker) {
      // The marker goes with the blank that parts it from the time.
      if (!out.empty() && out.back() == ' ') {
        out.pop_back();
      } else {
        skip_blank = true;
      }
    } else if (force24 && letter == 'r') {
      out += "%H:%M:%S";
    } else if (force24 && letter == 'I') {
      conversion.back() = 'H';
      out += conversion;
    } else if (force24 && letter == 'l') {
      conversion.back() = 'k';
      out += conversion;
    } else {
      out += conversion;
    }
    i = end;
  }
  return out;
}

}  // namespace platform

namespace platform {
namespace {

enum class Part { kDate, kTime };

// The one body of both calls: the refusals, the current time for a null one, and the text of the
// locale's format for `part`.
int FormatPart(Part part, win::LCID locale, win::DWORD flags, const win::SYSTEMTIME* time,
               win::LPCSTR format, win::LPSTR buffer, int size) {
  if (TakeInjectedFailure(part == Part::kDate ? g_date_failures : g_time_failures)) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return 0;
  }
  const win::DWORD known_flags = part == Part::kDate
                                     ? win::DATE_SHORTDATE
                                     : win::TIME_NOTIMEMARKER | win::TIME_FORCE24HOURFORMAT;
  if ((flags & ~known_flags) != 0) {
    win::SetLastError(win::ERROR_INVALID_FLAGS);
    return 0;
  }
  win::SYSTEMTIME now{};
  if (time == nullptr) {
    win::GetLocalTime(&now);
    time = &now;
  }
  const std::shared_ptr<const TimeLocale> kept_locale = EnvironmentTimeLocale();
  const TimeLocale& time_locale = *kept_locale;
  const bool valid = part == Part::kDate ? ValidDate(*time) : ValidTime(*time);
  if (!KnownLocale(locale) || format != nullptr || !valid || !time_locale.ok()) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string strftime_format =
      part == Part::kDate ? time_locale.Info(D_FMT)
                          : TimeFormatFor(time_locale.Info(T_FMT), flags, time_locale.Info(T_FMT));
  return CopyOut(time_locale.Format(strftime_format, ToTm(*time, part == Part::kDate)), buffer,
                 size);
}

}  // namespace
}  // namespace platform

namespace win {

int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR buffer,
                   int size) {
  return platform::FormatPart(platform::Part::kDate, locale, flags, time, format, buffer, size);
}

int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR buffer,
                   int size) {
  return platform::FormatPart(platform::Part::kTime, locale, flags, time, format, buffer, size);
}

}  // namespace win
