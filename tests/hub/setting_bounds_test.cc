// Waits read from the registry: a value outside its range is used as the nearest bound, and said
// once per setting.
#include "hub/setting_bounds.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// The value is 64 bits wide so that one type holds both -1 and 4294967295, the largest unsigned
// 32-bit number.
struct BoundCase {
  const char* name;
  std::int64_t value;
  std::int64_t used;
  bool said;
};
void PrintTo(const BoundCase& c, std::ostream* out) {
  *out << c.name;
}
class BoundTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BoundTest, AValueOutsideItsRangeIsTheNearestBoundAndSaid) {
  const BoundCase& c = GetParam();
  // A name of the case's own: each setting is said once in the whole process.
  const std::string setting = std::string("StopTimeOut") + c.name;
  ::testing::internal::CaptureStderr();
  // Both bounds belong to the range: 10000 comes back as it is and without a message, while
  // 4294967295 comes back as 10000 and -1 as 0, each with one line on stderr.
  EXPECT_EQ(BoundSetting(setting.c_str(), "ms", c.value, 0, 10000), c.used);
  const std::string said = ::testing::internal::GetCapturedStderr();
  if (c.said) {
    EXPECT_EQ(said, "lumivox-tray: " + setting + " " + std::to_string(c.value) +
                        " ms is outside 0 to 10000; " + std::to_string(c.used) + " is used\n");
  } else {
    // A value inside the range must leave stderr wholly empty, not merely free of this message.
    EXPECT_EQ(said, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Values, BoundTest,
                         ::testing::Values(BoundCase{"Inside", 1500, 1500, false},
                                           BoundCase{"AtTheTop", 10000, 10000, false},
                                           BoundCase{"Above", 4294967295, 10000, true},
                                           BoundCase{"Below", -1, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoundTest, EachSettingIsSaidOnce) {
  ::testing::internal::CaptureStderr();
  // These names must differ from those of the parameterized cases, since a setting already
  // reported in this process would print nothing here.
  BoundSetting("StartupDelay", "seconds", 100000, 0, 86400);
  // 200000 is out of range as well, but the name has had its line. The next call brings a new name
  // and a lower bound of 1, so its 0 is reported.
  BoundSetting("StartupDelay", "seconds", 200000, 0, 86400);
  BoundSetting("DelayBetweenRetry", "seconds", 0, 1, 86400);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "lumivox-tray: StartupDelay 100000 seconds is outside 0 to 86400; 86400 is used\n"
            "lumivox-tray: DelayBetweenRetry 0 seconds is outside 1 to 86400; 1 is used\n");
}

}  // namespace
