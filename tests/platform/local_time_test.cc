// Local dates and times to instants: fields out of their range carry over as mktime carries them,
// and the result is the instant the platform clock's local time stands for.
#include "platform/local_time.h"

#include <gtest/gtest.h>

namespace {

struct CarryCase {
  const char* name;
  int given[6];       // year, month, day, hour, minute, second, some out of range
  int normalised[6];  // the same local time with every field in range
};

TEST(LocalTimeTest, FieldsOutOfRangeCarryIntoTheNextOnes) {
  const CarryCase cases[] = {
      {"Hour25", {2026, 3, 10, 25, 0, 0}, {2026, 3, 11, 1, 0, 0}},
      {"Month13", {2026, 13, 5, 12, 0, 0}, {2027, 1, 5, 12, 0, 0}},
      {"Day32", {2026, 1, 32, 12, 0, 0}, {2026, 2, 1, 12, 0, 0}},
      {"Minute90", {2026, 6, 1, 10, 90, 0}, {2026, 6, 1, 11, 30, 0}},
      {"Second3600", {2026, 6, 1, 10, 0, 3600}, {2026, 6, 1, 11, 0, 0}},
      {"February29OfACommonYear", {2027, 2, 29, 12, 0, 0}, {2027, 3, 1, 12, 0, 0}},
      {"MonthZero", {2026, 0, 15, 12, 0, 0}, {2025, 12, 15, 12, 0, 0}},
  };
  for (const CarryCase& c : cases) {
    const int* g = c.given;
    const int* n = c.normalised;
    const std::int64_t given =
        platform::LocalTimeToEpochSeconds(g[0], g[1], g[2], g[3], g[4], g[5]);
    EXPECT_NE(given, -1) << c.name;
    EXPECT_EQ(given, platform::LocalTimeToEpochSeconds(n[0], n[1], n[2], n[3], n[4], n[5]))
        << c.name;
  }
}

TEST(LocalTimeTest, ADayLaterIsADayOfSecondsLaterAwayFromTheClockChanges) {
  const std::int64_t noon = platform::LocalTimeToEpochSeconds(2026, 6, 10, 12, 0, 0);
  EXPECT_EQ(platform::LocalTimeToEpochSeconds(2026, 6, 11, 12, 0, 0) - noon, 86400);
  EXPECT_EQ(platform::LocalTimeToEpochSeconds(2026, 6, 10, 12, 0, 1) - noon, 1);
  // Mid-2026 lies between 1.75e9 and 1.8e9 seconds after 1970 in every time zone.
  EXPECT_GT(noon, 1750000000);
  EXPECT_LT(noon, 1800000000);
}

TEST(LocalTimeTest, NowIsTheClocksLocalTime) {
  const std::int64_t now = platform::ClockEpochSeconds();
  EXPECT_GT(now, 1750000000);  // after mid-2025
}

}  // namespace
