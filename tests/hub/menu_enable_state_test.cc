// The menu flags under a hold: a hold gives back what it found, except what a change of the
// receiver's state wrote while it was open, which stays as that change left it.
#include "hub/menu_enable_state.h"

#include <functional>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/hub/menu_flag_sets.h"

namespace {

using lvtest::RunningFlags;
using lvtest::StoppedFlags;

// The running set while a scan is shown: its six commands grayed.
MenuFlagSet Scanning() {
  MenuFlagSet s = RunningFlags();
  s.StopEnabled = s.SettingsEnabled = s.ScanEnabled = s.SignalSourceEnabled = false;
  s.SelectBroadcasterEnabled = s.AboutEnabled = false;
  return s;
}

struct OverlapCase {
  const char* name;
  MenuFlagSet before;                 // as the hold opens
  std::function<void()> stateChange;  // while it is open; none: nothing changes
  MenuFlagSet after;                  // as it has closed
};

void PrintTo(const OverlapCase& c, std::ostream* out) {
  *out << c.name;
}

class HoldOverlapTest : public ::testing::TestWithParam<OverlapCase> {
 protected:
  void SetUp() override { SignalSourceAllowed = true; }
};

TEST_P(HoldOverlapTest, TheHoldEndsWithTheFlagsOfTheStateAsItIsThen) {
  const OverlapCase& c = GetParam();
  MenuEnableState& flags = TheMenuEnableState();
  flags.Restore(c.before);
  flags.UpgradeEnabled = true;
  {
    CMenuHold hold;
    EXPECT_EQ(flags.Save(), MenuFlagSet{}) << "grayed while the hold is open";
    // The state changes on another thread, as the start's and the scan's do under the
    // notification thread's boxes.
    if (c.stateChange) std::thread(c.stateChange).join();
  }
  MenuFlagSet expected = c.after;
  expected.UpgradeEnabled = true;
  EXPECT_EQ(flags.Save(), expected) << "no state change writes Upgrade: the hold gives it back";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, HoldOverlapTest,
    ::testing::Values(
        OverlapCase{"Nothing", RunningFlags(), nullptr, RunningFlags()},
        OverlapCase{"AStart", MenuFlagSet{}, RunningMenuSet, RunningFlags()},
        OverlapCase{"AStop", RunningFlags(), StoppedMenuSet, StoppedFlags()},
        OverlapCase{"AScanStart", RunningFlags(), [] { SetDialogCommandFlags(false); }, Scanning()},
        OverlapCase{"AScanEnd", Scanning(), [] { SetDialogCommandFlags(true); }, RunningFlags()}),
    [](const ::testing::TestParamInfo<OverlapCase>& info) { return std::string(info.param.name); });

TEST(HoldTest, NestedHoldsEachGiveBackWhatTheStateLeft) {
  MenuEnableState& flags = TheMenuEnableState();
  flags.Restore(StoppedFlags());
  CMenuHold outer;
  {
    CMenuHold inner;
    RunningMenuSet();
  }
  EXPECT_EQ(flags.Save().StopEnabled, true) << "the inner hold gives back the running set";
  outer.Restore();
  const MenuFlagSet running = RunningFlags(SignalSourceAllowed.load());
  EXPECT_EQ(flags.Save(), running) << "and so does the outer one";
}

}  // namespace
