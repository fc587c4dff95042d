/*
 * Checks the platform clock in three states: replaced by a fake that moves only when told to,
 * real, and real but scaled through the environment. The fake-clock tests share a fixture that
 * installs a fixed local time before each test and removes it afterwards, so the real-clock tests
 * find no fake in place. The scale tests start this program again as a child with the variable
 * set, and the same test body then takes its other branch there. The parent judges the child by
 * its exit status alone.
 */
#include "platform/clock.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

// Weekday and milliseconds stay zero, so a test that expects a weekday relies on the clock to work
// it out from the date.
win::SYSTEMTIME LocalTime(int year, int month, int day, int hour, int minute, int second) {
  win::SYSTEMTIME t{};
  t.wYear = static_cast<win::WORD>(year);
  t.wMonth = static_cast<win::WORD>(month);
  t.wDay = static_cast<win::WORD>(day);
  t.wHour = static_cast<win::WORD>(hour);
  t.wMinute = static_cast<win::WORD>(minute);
  t.wSecond = static_cast<win::WORD>(second);
  return t;
}

class FakeClockTest : public testing::Test {
 protected:
  // Thirty seconds before the year ends, so a short advance carries through every field from
  // second to year.
  void SetUp() override { platform::FakeClock::Install(LocalTime(2026, 12, 31, 23, 59, 30)); }
  void TearDown() override { platform::FakeClock::Uninstall(); }
};

TEST_F(FakeClockTest, StandsStillUntilAdvanced) {
  win::DWORD start = win::GetTickCount();
  // This is a real pause, during which a running clock would have moved on by about 20 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(win::GetTickCount(), start);
  platform::FakeClock::Advance(1500);
  EXPECT_EQ(win::GetTickCount(), start + 1500);
}

TEST_F(FakeClockTest, LocalTimeCrossesMidnightAndYear) {
  // 23:59:30 plus 45.250 seconds is 30 seconds to midnight and 15.250 beyond it: 00:00:15.250 on 1
  // January 2027.
  platform::FakeClock::Advance(45'250);
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  EXPECT_EQ(now.wYear, 2027);
  EXPECT_EQ(now.wMonth, 1);
  EXPECT_EQ(now.wDay, 1);
  EXPECT_EQ(now.wHour, 0);
  EXPECT_EQ(now.wMinute, 0);
  EXPECT_EQ(now.wSecond, 15);
  EXPECT_EQ(now.wMilliseconds, 250);
  EXPECT_EQ(now.wDayOfWeek, 5);  // 1 January 2027 is a Friday
}

TEST_F(FakeClockTest, SleepEndsOnlyWhenTheClockPassesItsDeadline) {
  // An absolute deadline, so that the test does not race with the sleeper's reading of the clock.
  std::uint64_t deadline = platform::ClockNowMs() + 1000;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    platform::ClockSleepUntil(deadline);
    woke = true;
  });
  // One millisecond short of the deadline. The real pause that follows gives the sleeper time to
  // wake wrongly if it is going to.
  platform::FakeClock::Advance(999);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(woke);
  // Now the clock stands exactly at the deadline, and reaching it is enough to end the sleep. The
  // join comes before the last check, so the sleeper has stored its flag by then.
  platform::FakeClock::Advance(1);
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST_F(FakeClockTest, HasNoRealTimeLimitAndAChangeWord) {
  // No real duration corresponds to 100 ms of a clock that moves only by hand, so the result is
  // empty. The change word stands in for it: its value differs after an advance of even 1 ms.
  EXPECT_FALSE(platform::RealTimeoutNs(100).has_value());
  const std::atomic<std::uint32_t>* word = platform::ClockChangeWord();
  ASSERT_NE(word, nullptr);
  std::uint32_t before = word->load();
  platform::FakeClock::Advance(1);
  EXPECT_NE(word->load(), before);
}

TEST(RealClock, TicksAndSleeps) {
  EXPECT_EQ(platform::ClockChangeWord(), nullptr);
  win::DWORD start = win::GetTickCount();
  win::Sleep(30);
  // The unsigned difference stays right even if the tick count wraps between the two readings.
  EXPECT_GE(win::GetTickCount() - start, 30u);
}

// The coarse reading stands with the fine one, at most a few milliseconds behind, and follows the
// fake clock as the fine one does.
TEST(RealClock, TheCoarseReadingStaysWithTheFineOne) {
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t before = platform::ClockNowMs();
    const std::uint64_t coarse = platform::ClockCoarseNowMs();
    const std::uint64_t after = platform::ClockNowMs();
    EXPECT_LE(coarse, after);
    // The slack is added to the coarse reading rather than taken from the fine one, which keeps
    // the unsigned arithmetic from going below zero.
    EXPECT_GE(coarse + 20, before) << "more than a tick behind";
    win::Sleep(1);
  }
}

TEST_F(FakeClockTest, TheCoarseReadingIsTheFakeOne) {
  const std::uint64_t start = platform::ClockCoarseNowMs();
  platform::FakeClock::Advance(1500);
  // Under the fake clock the two readings are exactly equal, with none of the lag allowed for the
  // real one.
  EXPECT_EQ(platform::ClockCoarseNowMs(), start + 1500);
  EXPECT_EQ(platform::ClockCoarseNowMs(), platform::ClockNowMs());
}

// This test program run again, with the case `filter` alone and LUMIVOX_TIME_SCALE=`scale`: its
// exit status.
int RunInAChildWithTheScale(const std::string& filter, const std::string& scale) {
  lvtest::ChildOptions options;
  options.env = {"LUMIVOX_TIME_SCALE=" + scale};
  options.output_file = lvtest::ScratchDir() + "/scaled-child.log";
  options.errors_too = true;
  lvtest::ChildProcess child(
      {lvtest::TestBinaryDir() + "/platform_core_test", "--gtest_filter=" + filter}, options);
  return child.Wait();
}

// Run in a child with LUMIVOX_TIME_SCALE set: the scale is read once, when the clock starts.
TEST(ScaledClock, RunsFasterInAChildThatSetsTheScale) {
  // With the variable set this is the child, which does the measuring and returns. That return
  // also keeps a child from starting children of its own.
  if (const char* scale = getenv("LUMIVOX_TIME_SCALE"); scale != nullptr) {
    EXPECT_DOUBLE_EQ(platform::ClockTimeScale(), 0.01);
    auto real_start = std::chrono::steady_clock::now();
    win::DWORD start = win::GetTickCount();
    win::Sleep(5000);
    auto real_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - real_start)
                       .count();
    EXPECT_GE(win::GetTickCount() - start, 5000u);
    EXPECT_LT(real_ms, 2500);  // 50 ms of real time at this scale; generous for a loaded machine
    // 1000 ms of clock time at 0.01 is 10 ms of real time, or 10,000,000 ns.
    EXPECT_EQ(*platform::RealTimeoutNs(1000), 10'000'000);
    return;
  }
  // The filter repeats this test's own suite and name, so a rename has to change both.
  EXPECT_EQ(RunInAChildWithTheScale("ScaledClock.RunsFasterInAChildThatSetsTheScale", "0.01"), 0);
}

TEST(ScaledClock, RejectsAScaleOutOfRange) {
  if (getenv("LUMIVOX_TIME_SCALE") != nullptr) {
    EXPECT_DOUBLE_EQ(platform::ClockTimeScale(), 1.0);
    return;
  }
  // Zero, a value above the range, a negative one and a word that is no number: each child must
  // fall back to a scale of 1.0, that is, to real speed.
  for (const char* bad : {"0", "2", "-0.5", "fast"}) {
    EXPECT_EQ(RunInAChildWithTheScale("ScaledClock.RejectsAScaleOutOfRange", bad), 0) << bad;
  }
}

}  // namespace
