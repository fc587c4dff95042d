#include "platform/date_time/user_locale.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
namespace {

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

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
long DaysFromCivil(int year, int month, int day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end. 1970-01-01 becomes year 1969: era 4, year of era 369, day of year
  // 306, day of era 135080, and 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long year_of_era = year - era * 400;
  const long day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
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
  // % keeps the sign of a negative day count, so adding 11 (4 for Thursday plus 7) lifts the sum
  // above zero before the second %. Day 0 gives 4, and day -1 gives 10 % 7 = 3, a Wednesday.
  when.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  when.tm_yday = static_cast<int>(days - DaysFromCivil(year, 1, 1));
  when.tm_isdst = -1;
  return when;
}

}  // namespace

std::optional<std::string> FormatInUserLocale(DateTimePart part, win::DWORD flags,
                                              const win::SYSTEMTIME& time) {
  const std::shared_ptr<const TimeLocale> kept_locale = EnvironmentTimeLocale();
  const TimeLocale& time_locale = *kept_locale;
  if (!time_locale.ok()) return std::nullopt;
  const std::string strftime_format =
      part == DateTimePart::kDate
          ? time_locale.Info(D_FMT)
          : TimeFormatFor(time_locale.Info(T_FMT), flags, time_locale.Info(T_FMT));
  return time_locale.Format(strftime_format, ToTm(time, part == DateTimePart::kDate));
}

}  // namespace platform
