// Dates and times in the environment's LC_TIME locale: the short date and the time, the 24-hour
// form of a 12-hour format, the Windows buffer rules and the refusals.
#include "platform/date_time/date_time.h"

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/support/test_support.h"

namespace {

using win::DWORD;
using win::SYSTEMTIME;

// 24 December 2026, 21:05:07.
constexpr SYSTEMTIME kEvening{2026, 12, 4, 24, 21, 5, 7, 250};

class DateTimeTest : public ::testing::Test {
 protected:
#ifndef _WIN32
  // The POSIX twin reads the locale from the environment; Windows' is the user's setting.
  void SetUp() override {
    // LC_ALL would override LC_TIME, and LANG is the fallback for it, so both are cleared to leave
    // LC_TIME as the only say. Tests that need another locale set it after this.
    unsetenv("LC_ALL");
    unsetenv("LANG");
    setenv("LC_TIME", "C", 1);
  }
  void TearDown() override {
    unsetenv("LC_TIME");
  }
#endif
};

// Returns the short date as a string and fails the calling test if the call reports 0. The buffer
// starts zeroed, so a failed call that writes nothing yields an empty string rather than stray
// bytes.
std::string Date(const SYSTEMTIME& t) {
  char text[64] = {};
  EXPECT_NE(win::GetDateFormatA(win::LOCALE_USER_DEFAULT, win::DATE_SHORTDATE, &t, nullptr, text,
                                sizeof text),
            0);
  return text;
}

// As for the date, but the caller passes the flags, because the forced 24-hour form is one of the
// things under test.
std::string Time(const SYSTEMTIME& t, DWORD flags) {
  char text[64] = {};
  EXPECT_NE(win::GetTimeFormatA(win::LOCALE_USER_DEFAULT, flags, &t, nullptr, text, sizeof text),
            0);
  return text;
}

TEST_F(DateTimeTest, LV_LINUX_ONLY(TheLocalesShortDateAndTime)) {
  // The C locale writes month, day and two-digit year, so 24 December 2026 becomes 12/24/26.
  EXPECT_EQ(Date(kEvening), "12/24/26");
  EXPECT_EQ(Time(kEvening, win::TIME_FORCE24HOURFORMAT), "21:05:07");
  EXPECT_EQ(Date(SYSTEMTIME{2024, 2, 4, 29, 0, 0, 0, 0}), "02/29/24") << "a leap day";
}

#ifndef _WIN32
TEST_F(DateTimeTest, ALocaleThatIsNotInstalledCountsAsC) {
  // The name is well formed but matches no installed locale. The calls must still succeed, with
  // the same text as under C.
  setenv("LC_TIME", "xx_NOWHERE.UTF-8", 1);
  EXPECT_EQ(Date(kEvening), "12/24/26");
  EXPECT_EQ(Time(kEvening, win::TIME_FORCE24HOURFORMAT), "21:05:07");
}
#endif

TEST_F(DateTimeTest, LV_LINUX_ONLY(WithoutATimeTheCurrentLocalTimeIsFormatted)) {
  char date[64], time[64];
  // A null time means now. The count is 9 whatever the date, since the C form has eight characters
  // plus the NUL.
  ASSERT_EQ(win::GetDateFormatA(win::LOCALE_USER_DEFAULT, win::DATE_SHORTDATE, nullptr, nullptr,
                                date, sizeof date),
            9);
  ASSERT_EQ(win::GetTimeFormatA(win::LOCALE_USER_DEFAULT, win::TIME_FORCE24HOURFORMAT, nullptr,
                                nullptr, time, sizeof time),
            9);
  SYSTEMTIME now{};
  win::GetLocalTime(&now);
  // The date starts with the month padded to two digits, so March must give 03 and December 12.
  EXPECT_EQ(std::string(date).substr(0, 2),
            (now.wMonth < 10 ? "0" : "") + std::to_string(now.wMonth));
}

TEST_F(DateTimeTest, LV_LINUX_ONLY(BufferRulesAreWindows)) {
  // Exactly the room that 12/24/26 and its NUL take, so the call with size 9 succeeds with nothing
  // to spare.
  char text[9];
  EXPECT_EQ(win::GetDateFormatA(win::LOCALE_USER_DEFAULT, win::DATE_SHORTDATE, &kEvening, nullptr,
                                nullptr, 0),
            9)
      << "size 0 asks for the count with the NUL";
  EXPECT_EQ(win::GetDateFormatA(win::LOCALE_USER_DEFAULT, win::DATE_SHORTDATE, &kEvening, nullptr,
                                text, 9),
            9);
  EXPECT_STREQ(text, "12/24/26");
  // 21:05:07 needs 9 bytes as well. With 8 the text would fit but not its NUL, and that already
  // counts as too small: the result is 0, not a shortened string.
  EXPECT_EQ(win::GetTimeFormatA(win::LOCALE_USER_DEFAULT, 0, &kEvening, nullptr, text, 8), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
}

// Whatever the user's formats, the figures of the date and of the 24-hour time are in them, and a
// size of 0 asks for the count that the text then takes.
TEST_F(DateTimeTest, TheUsersFormatsHoldTheFiguresAndTheCountsAgree) {
  const std::string date = Date(kEvening);
  const std::string time = Time(kEvening, win::TIME_FORCE24HOURFORMAT);
  // Only the presence of the figures is checked, not their order or separators, because on Windows
  // those follow the settings of whoever runs the test.
  EXPECT_NE(date.find("24"), std::string::npos) << date;
  EXPECT_NE(date.find("12"), std::string::npos) << date;
  EXPECT_NE(date.find("26"), std::string::npos) << date;
  EXPECT_NE(time.find("21"), std::string::npos) << time;
  EXPECT_NE(time.find("05"), std::string::npos) << time;
  EXPECT_NE(time.find("07"), std::string::npos) << time;
  // The count includes the NUL, hence one more than the length of the string.
  EXPECT_EQ(win::GetDateFormatA(win::LOCALE_USER_DEFAULT, win::DATE_SHORTDATE, &kEvening, nullptr,
                                nullptr, 0),
            static_cast<int>(date.size() + 1));
  // Too small under any format that passes the checks above: the three two-digit figures alone
  // take six characters.
  char small[4];
  EXPECT_EQ(win::GetTimeFormatA(win::LOCALE_USER_DEFAULT, win::TIME_FORCE24HOURFORMAT, &kEvening,
                                nullptr, small, sizeof small),
            0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
}

// One call that must be refused, with the arguments to pass and the error expected from it.
struct RefusalCase {
  const char* name;
  bool date;  // GetDateFormatA, else GetTimeFormatA
  win::LCID locale;
  DWORD flags;
  SYSTEMTIME time;
  const char* format;
  DWORD error;
};

// The environment setup comes from DateTimeTest. WithParamInterface adds just the parameter,
// whereas TestWithParam would bring in a second Test base class.
class DateTimeRefusalTest : public DateTimeTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DateTimeRefusalTest, FailsWithTheWindowsError) {
  const RefusalCase& c = GetParam();
  // The text put here first shows that a refused call leaves the caller's buffer alone.
  char text[64] = "untouched";
  // Cleared so that an error left by an earlier call cannot pass for the one expected here.
  win::SetLastError(0);
  const int n = c.date
                    ? win::GetDateFormatA(c.locale, c.flags, &c.time, c.format, text, sizeof text)
                    : win::GetTimeFormatA(c.locale, c.flags, &c.time, c.format, text, sizeof text);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(win::GetLastError(), c.error);
  EXPECT_STREQ(text, "untouched");
}

constexpr auto U = win::LOCALE_USER_DEFAULT;
// The dates and times lie just past a limit: month 13, hour 24, second 60, and 29 February in
// 2100, which is no leap year because it divides by 100 but not by 400. These, a foreign locale
// and a picture string give ERROR_INVALID_PARAMETER, while an unsupported flag gives
// ERROR_INVALID_FLAGS.
INSTANTIATE_TEST_SUITE_P(
    Refusals, DateTimeRefusalTest,
    ::testing::Values(
        RefusalCase{"Month13",
                    true,
                    U,
                    win::DATE_SHORTDATE,
                    {2026, 13, 0, 1, 0, 0, 0, 0},
                    nullptr,
                    win::ERROR_INVALID_PARAMETER},
        RefusalCase{"February30",
                    true,
                    U,
                    win::DATE_SHORTDATE,
                    {2026, 2, 0, 30, 0, 0, 0, 0},
                    nullptr,
                    win::ERROR_INVALID_PARAMETER},
        RefusalCase{"February29OfACommonYear",
                    true,
                    U,
                    win::DATE_SHORTDATE,
                    {2100, 2, 0, 29, 0, 0, 0, 0},
                    nullptr,
                    win::ERROR_INVALID_PARAMETER},
        RefusalCase{"Hour24",
                    false,
                    U,
                    0,
                    {2026, 1, 0, 1, 24, 0, 0, 0},
                    nullptr,
                    win::ERROR_INVALID_PARAMETER},
        RefusalCase{"Second60",
                    false,
                    U,
                    0,
                    {2026, 1, 0, 1, 23, 59, 60, 0},
                    nullptr,
                    win::ERROR_INVALID_PARAMETER},
        RefusalCase{"AnotherLocale", true, 0x0407, win::DATE_SHORTDATE, kEvening, nullptr,
                    win::ERROR_INVALID_PARAMETER},
        RefusalCase{"APictureString", false, U, 0, kEvening, "HH:mm", win::ERROR_INVALID_PARAMETER},
        RefusalCase{"LongDate", true, U, 0x2, kEvening, nullptr, win::ERROR_INVALID_FLAGS},
        RefusalCase{"NoSeconds", false, U, 0x2, kEvening, nullptr, win::ERROR_INVALID_FLAGS}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(DateTimeTest, AnInjectedFailureFailsOnlyItsCall) {
  // The failure is tied to one function by name and to one call. The date call in between passes
  // without using it up, the first time call takes it, and the second time call works again.
  platform::InjectDateTimeFailures("GetTimeFormatA", 1);
  char text[64];
  EXPECT_NE(win::GetDateFormatA(U, win::DATE_SHORTDATE, &kEvening, nullptr, text, sizeof text), 0);
  EXPECT_EQ(win::GetTimeFormatA(U, 0, &kEvening, nullptr, text, sizeof text), 0);
  EXPECT_NE(win::GetTimeFormatA(U, 0, &kEvening, nullptr, text, sizeof text), 0) << "one call only";
}

// A locale's time format in strftime notation, and the format that must come out of it under the
// given flags.
struct FormatCase {
  const char* name;
  const char* t_fmt;  // the locale's T_FMT
  DWORD flags;
  const char* expected;
};

// Needs no locale in the environment, since the format under test is handed over as an argument.
class TimeFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TimeFormatTest, TwelveHourFormatsBecomeTwentyFourHourOnes) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(platform::TimeFormatFor(c.t_fmt, c.flags, "%I:%M:%S %p"), c.expected);
}

constexpr DWORD kForce24 = win::TIME_FORCE24HOURFORMAT;
// The marker takes its space with it on either side, so %p in front leaves no leading blank.
// Padding and modifiers survive: %l becomes %k, and %-I becomes %-H. Without the 24-hour flag the
// hour stays as it is, and TIME_NOTIMEMARKER drops only the marker. In the last case %% has to be
// read as a pair, or the %M behind it would be split wrongly.
INSTANTIATE_TEST_SUITE_P(
    Locales, TimeFormatTest,
    ::testing::Values(FormatCase{"UnitedStates", "%r", kForce24, "%H:%M:%S"},
                      FormatCase{"TwelveHourWithMarker", "%I:%M:%S %p", kForce24, "%H:%M:%S"},
                      FormatCase{"MarkerFirst", "%p %I:%M:%S", kForce24, "%H:%M:%S"},
                      FormatCase{"PaddedHour", "%l:%M:%S %P", kForce24, "%k:%M:%S"},
                      FormatCase{"Modifiers", "%-I.%OM.%S %p", kForce24, "%-H.%OM.%S"},
                      FormatCase{"TheLocalesTime", "%X", kForce24, "%H:%M:%S"},
                      FormatCase{"AlreadyTwentyFourHour", "%T", kForce24, "%T"},
                      FormatCase{"Kept", "%I:%M:%S %p", 0, "%I:%M:%S %p"},
                      FormatCase{"NoMarker", "%I:%M:%S %p", win::TIME_NOTIMEMARKER, "%I:%M:%S"},
                      FormatCase{"APercentSign", "%H%%%M", kForce24, "%H%%%M"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

}  // namespace
