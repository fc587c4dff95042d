// The daily re-initialisation and its restart attempts: the instant from ReinitReceptionTime on the
// fake clock, ReinitTimer as it fires through a scan and on a stopped receiver, and the quiet stop,
// the restart attempts and their cancelling against the real LvoxRcvr.exe.
#include <optional>

#include <gtest/gtest.h>

#include "hub/controller_state.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/ui/ui_testing.h"
#include "receiver/receiver_notifications.h"
#include "tests/receiver/receiver_frame_fixture.h"

namespace lvtest {
namespace {

// Checks when the planned re-initialisation falls due, what its timer does on firing, and how the
// restart attempts that follow are armed, repeated and cancelled. ReinitTime holds an instant in
// epoch seconds, while the window timers are armed in milliseconds, so the checks convert between
// the two. Tests drive the frame either by advancing the fake clock and pumping messages or by
// calling OnReinitTimer and OnRetryTimer directly. On a running receiver a due re-initialisation
// stops it and arms RetryTimer; the retries then go on until a start succeeds or the user chooses
// Start.
const bool kTimeScaled = ScaleTestTime();

// A winter weekday, far from any change of daylight saving time, at hh:mm local time.
win::SYSTEMTIME At(int hour, int minute) {
  // SYSTEMTIME takes the day of the week before the day: 3 is Wednesday, which 14 January 2026 is.
  return win::SYSTEMTIME{
      2026, 1, 3, 14, static_cast<win::WORD>(hour), static_cast<win::WORD>(minute), 0, 0};
}

class ReinitTest : public ReceiverFrameTest {
 protected:
  void SetUp() override {
    // A fatal failure here leaves the frame fixture unset, and gtest then skips the test body.
    ASSERT_TRUE(kTimeScaled);
    ReceiverFrameTest::SetUp();
  }
  // The fake clock at hh:mm, then the frame.
  void CreateFrameAt(int hour, int minute) {
    // The fake clock goes in first, so the frame never sees the real time while it is being
    // created.
    platform::FakeClock::Install(At(hour, minute));
    CreateFrame();
  }
  // The period is in milliseconds; nullopt means the frame has no such timer.
  std::optional<std::uint64_t> Period(win::UINT_PTR timer) const {
    return platform::ui::TimerPeriod(frame_->m_hWnd, timer);
  }
  std::int64_t SecondsUntilReinit() const {
    return frame_->Receiver().ReinitTime - platform::ClockEpochSeconds();
  }
  void SetReinitText(const char* text) {
    if (text == nullptr) {
      DeleteValue("\\PLM", "ReinitReceptionTime");
    } else {
      SetText("\\PLM", "ReinitReceptionTime", text);
    }
  }
};

struct TimeCase {
  const char* name;
  int hour, minute;           // when it is read
  const char* text;           // nullptr: missing
  std::int64_t secondsAhead;  // 0: no re-initialisation
};
// gtest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const TimeCase& c, std::ostream* out) {
  *out << c.name;
}
class ReinitTimeTest : public ReinitTest, public testing::WithParamInterface<TimeCase> {};

TEST_P(ReinitTimeTest, TheNextInstantFollowsTheTextAsTheSystemReadsATime) {
  const TimeCase& c = GetParam();
  CreateFrameAt(c.hour, c.minute);
  SetReinitText(c.text);
  // With true the instant is worked out from the setting before the timer is armed; no separate
  // ComputeReinitTime call is needed.
  frame_->Receiver().ScheduleReinit(true);
  if (c.secondsAhead == 0) {
    EXPECT_EQ(frame_->Receiver().ReinitTime, 0);
    EXPECT_EQ(Period(ReinitTimer), std::nullopt);
    return;
  }
  EXPECT_EQ(SecondsUntilReinit(), c.secondsAhead);
  EXPECT_EQ(Period(ReinitTimer), static_cast<std::uint64_t>(c.secondsAhead) * 1000);
}

// At 2:00, "3:30" is 90 minutes off, 5400 s; at 4:00 it is 23.5 hours off, 84600 s. Text without
// digits counts as 23:00, 21 hours ahead. "6:75" becomes 7:15, 5 h 15 min or 18900 s ahead, and
// "25:00" becomes 1:00 tomorrow, 82800 s ahead. An instant equal to now is already past, hence the
// full day.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReinitTimeTest,
    testing::Values(TimeCase{"LaterToday", 2, 0, "3:30", 5400},
                    TimeCase{"NowIsTomorrow", 3, 30, "3:30", 86400},
                    TimeCase{"PastIsTomorrow", 4, 0, "3:30", 84600},
                    TimeCase{"LettersOnlyIsEleven", 2, 0, "abc", 75600},
                    TimeCase{"HoursOnly", 2, 0, "5", 10800},
                    TimeCase{"MinutesRollOver", 2, 0, "6:75", 18900},
                    TimeCase{"TwentyFiveIsOneTomorrow", 2, 0, "25:00", 82800},
                    TimeCase{"BeyondTomorrowWaitsADay", 2, 0, "1000:00", 86400},
                    TimeCase{"Empty", 2, 0, "", 0}, TimeCase{"Missing", 2, 0, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReinitTest, DuringAScanItWaitsInTenMinuteStepsAndAStoppedReceiverOnlyGetsTomorrow) {
  CreateFrameAt(2, 0);
  SetReinitText("3:30");
  StoppedMenuSet();
  ScanInProgress = true;
  frame_->Receiver().ScheduleReinit(true);
  const std::int32_t today = frame_->Receiver().ReinitTime;

  // The clock moves from 2:00 to the planned 3:30. The timer reaches the frame as a window
  // message, so each advance needs a pump until the firing count rises.
  platform::FakeClock::Advance(5400 * 1000);
  PumpUntil([&] { return frame_->ReinitTimerFirings() == 1; });
  EXPECT_EQ(Period(ReinitTimer), 600000u);
  platform::FakeClock::Advance(600000);
  PumpUntil([&] { return frame_->ReinitTimerFirings() == 2; });
  EXPECT_EQ(Period(ReinitTimer), 600000u) << "the scan still runs";

  ScanInProgress = false;
  platform::FakeClock::Advance(600000);
  PumpUntil([&] { return frame_->ReinitTimerFirings() == 3; });
  // The new instant is a day after the planned 3:30, not after the 3:50 at which it was finally
  // handled, so waiting for a scan does not shift the daily time.
  EXPECT_EQ(frame_->Receiver().ReinitTime, today + 86400);
  // At 3:50, 1200 s past the plan, 85200 s remain until 3:30 tomorrow.
  EXPECT_EQ(Period(ReinitTimer), (86400u - 1200u) * 1000u);
  EXPECT_EQ(Period(RetryTimer), std::nullopt) << "nothing was stopped, so nothing restarts";
  EXPECT_FALSE(frame_->Receiver().RetryArmed);
  EXPECT_EQ(ReceiverState, ReceiverStateValue::Stopped);
}

TEST_F(ReinitTest, ATimerThatFiresEarlyIsArmedForWhatIsLeft) {
  CreateFrameAt(2, 0);
  SetReinitText("3:30");
  frame_->Receiver().ScheduleReinit(true);
  const std::int32_t planned = frame_->Receiver().ReinitTime;
  // 1000 of the 5400 seconds pass, so the handler must keep the plan and arm the timer for the
  // remaining 4400 s without stopping anything.
  platform::FakeClock::Advance(1000 * 1000);
  RunningMenuSet();
  frame_->OnReinitTimer();
  EXPECT_EQ(frame_->Receiver().ReinitTime, planned);
  EXPECT_EQ(Period(ReinitTimer), (5400u - 1000u) * 1000u);
  EXPECT_EQ(Period(RetryTimer), std::nullopt);
}

struct TimerFailureCase {
  const char* name;
  // How many SetTimer calls in a row fail; one box asks before the second try, and a second
  // failure gives up.
  int failures;
  std::vector<win::UINT> boxes;
  bool armed;
};
class ReinitTimerFailureTest : public ReinitTest,
                               public testing::WithParamInterface<TimerFailureCase> {};

TEST_P(ReinitTimerFailureTest, AskForResourcesThenGiveUpAndStop) {
  const TimerFailureCase& c = GetParam();
  CreateFrame();
  SetReinitText("3:30");
  // ScheduleReinit(false) below does not read the setting again, so the instant has to be there
  // already.
  frame_->Receiver().ComputeReinitTime();
  // Injected after the frame exists, so that its creation cannot use up the failures.
  platform::ui::InjectFailures("SetTimer", c.failures);
  BoxAnswerer answerer(std::vector<std::string>(c.boxes.size(), "ok"));
  frame_->Receiver().ScheduleReinit(false);
  std::vector<SeenBox> expected;
  for (win::UINT id : c.boxes) expected.push_back(CatalogueBox(id, frame_->m_hWnd));
  EXPECT_EQ(answerer.Seen(), expected);
  EXPECT_EQ(Period(ReinitTimer).has_value(), c.armed);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ReinitTimerFailureTest,
    testing::Values(TimerFailureCase{"Once", 1, {57757}, true},
                    // The stop that follows finds no receiver: it says so and counts it stopped.
                    TimerFailureCase{"Twice", 2, {57757, 57759, 57690, 57692}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReinitTest, StopForRestartZeroCancelsAPendingRestart) {
  CreateFrame();
  SetNumberItem("\\PLM", "DelayBetweenRetry", 120);
  frame_->Receiver().RetryArmed = true;
  frame_->SetTimer(RetryTimer, 30000);
  // kDisarm stops nothing and starts nothing here: it clears the pending restart and reads the
  // delay afresh, in seconds.
  frame_->StopForRestart(RestartMode::kDisarm);
  EXPECT_FALSE(frame_->Receiver().RetryArmed);
  EXPECT_EQ(Period(RetryTimer), std::nullopt);
  EXPECT_EQ(frame_->Receiver().RetryDelay, 120u);
  DeleteValue("\\PLM", "DelayBetweenRetry");
  frame_->StopForRestart(RestartMode::kDisarm);
  // A missing value gives the default of 300 seconds.
  EXPECT_EQ(frame_->Receiver().RetryDelay, 300u);
  // Outside its range, the nearest bound: no busy retries, no retry that never comes.
  SetNumberItem("\\PLM", "DelayBetweenRetry", 0);
  frame_->StopForRestart(RestartMode::kDisarm);
  EXPECT_EQ(frame_->Receiver().RetryDelay, 1u);
  // Taken as unsigned this is far above a day and ends at 86400; taken as signed it would be -1
  // and end at the lower bound.
  SetNumberItem("\\PLM", "DelayBetweenRetry", 0xFFFFFFFF);
  frame_->StopForRestart(RestartMode::kDisarm);
  EXPECT_EQ(frame_->Receiver().RetryDelay, 86400u);
}

TEST_F(ReinitTest, ARetryTimerWithoutARestartToAttemptGoesAway) {
  CreateFrame();
  // RetryArmed is left false, so the timer alone must not cause a start.
  frame_->SetTimer(RetryTimer, 30000);
  frame_->OnRetryTimer();
  EXPECT_EQ(Period(RetryTimer), std::nullopt);
  EXPECT_EQ(ReceiverState, ReceiverStateValue::Stopped) << "no start was attempted";
}

TEST_F(ReinitTest, TheReinitialisationStopsQuietlyAndTheRetryStartsAgain) {
  CreateFrame();
  SetReinitText("3:30");
  StartRunning();
  ASSERT_NE(frame_->Receiver().ReinitTime, 0)
      << "a successful start arms the next re-initialisation";
  // Moves the plan to now; with the later instant the handler would only arm the timer again, as
  // for one that fires early.
  frame_->Receiver().ReinitTime = static_cast<std::int32_t>(platform::ClockEpochSeconds());
  // Stays in place through both the stop and the restart, so the single check further down covers
  // the boxes of both.
  BoxAnswerer none({});
  frame_->OnReinitTimer();
  EXPECT_EQ(install_->WaitForExit(), 0u);
  EXPECT_EQ(ReceiverState, ReceiverStateValue::Stopped);
  EXPECT_TRUE(frame_->Receiver().RetryArmed);
  // The first attempt comes 30 seconds after the stop, whatever DelayBetweenRetry says; that delay
  // applies between later attempts.
  EXPECT_EQ(Period(RetryTimer), 30000u);
  EXPECT_GT(SecondsUntilReinit(), 0) << "and tomorrow's is armed";
  EXPECT_TRUE(Period(ReinitTimer).has_value());

  frame_->OnRetryTimer();
  EXPECT_EQ(none.Seen(), std::vector<SeenBox>{});
  EXPECT_EQ(ReceiverState, ReceiverStateValue::Running);
  EXPECT_EQ(IconLine(), "131");
  EXPECT_FALSE(frame_->Receiver().RetryArmed);
  EXPECT_EQ(Period(RetryTimer), std::nullopt);
}

TEST_F(ReinitTest, AQuietStopWithoutTheCloseEventLeavesTheRetriesFiringUntilStartIsChosen) {
  CreateFrame();
  SetNumberItem("\\PLM", "DelayBetweenRetry", 45);
  // The receiver accepts the close but takes longer than the stop waits.
  StartRunning("[Receiver]\nCloseDelayMs = 200000\n[Scan]\nAutoScan = 0\n");
  frame_->Receiver().ReinitTime = static_cast<std::int32_t>(platform::ClockEpochSeconds());
  frame_->OnReinitTimer();
  // Without the close event the stop cannot count the receiver as stopped, yet the restart stays
  // armed.
  EXPECT_EQ(ReceiverState, ReceiverStateValue::Running);
  EXPECT_TRUE(frame_->Receiver().RetryArmed);
  EXPECT_EQ(Period(RetryTimer), 30000u);
  for (int attempt = 0; attempt < 2; ++attempt) {
    frame_->OnRetryTimer();
    EXPECT_TRUE(frame_->Receiver().RetryArmed) << "a start while running fails at once";
    // The configured 45 seconds replace the initial 30 after a failed attempt.
    EXPECT_EQ(Period(RetryTimer), 45000u);
  }
  // Choosing Start cancels the retries even though the receiver still runs and no second one can
  // be started.
  frame_->OnStart();
  EXPECT_FALSE(frame_->Receiver().RetryArmed);
  EXPECT_EQ(Period(RetryTimer), std::nullopt);
}

}  // namespace
}  // namespace lvtest
