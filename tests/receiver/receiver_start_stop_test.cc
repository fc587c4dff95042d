// The frame's receiver start and stop against the real LvoxRcvr.exe: what the user sees (icon,
// menu, boxes, cursor) and what becomes of the receiver, for every way a start fails and every way
// a close ends.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "command/receiver_commands.h"
#include "hub/controller_state.h"
#include "platform/clock.h"
#include "platform/ui/ui_testing.h"
#include "receiver/receiver_notifications.h"
#include "tests/command/mute_endpoint.h"
#include "tests/command/plm_test_server.h"
#include "tests/receiver/receiver_frame_fixture.h"

namespace lvtest {
namespace {

// Runs the frame's StartReceiver and StopReceiver against a real receiver process whose settings
// make it fail, refuse or delay. A start launches the receiver, registers for its notifications
// and then shows the running set; a failure at either step ends in the stopped set. A stop gives
// up the registration and asks the receiver to close, asks again after a refusal, and after a
// second one forces the close, with a question first if boxes are shown. The tests compare icon,
// ReceiverState, menu flags, NotificationHandle and the boxes seen, since these have to agree
// after each outcome. The argument of both calls is 1 to show boxes and 0 to stay silent, though a
// few errors appear even then.
const bool kTimeScaled = ScaleTestTime();

class StartStopTest : public ReceiverFrameTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kTimeScaled);
    ReceiverFrameTest::SetUp();
    // Each test begins with a frame but no receiver; receiver settings must therefore be written
    // before the test's own start.
    CreateFrame();
  }
  // The window expected to own the boxes, as passed to CatalogueBox.
  win::HWND Frame() const { return frame_->m_hWnd; }
};

TEST_F(StartStopTest, AStartRunsTheReceiverRegistersAndShowsTheRunningSet) {
  // Set before the start, because neither the running nor the stopped set may change it.
  TheMenuEnableState().UpgradeEnabled = true;
  ASSERT_TRUE(frame_->StartReceiver(1));
  EXPECT_EQ(IconLine(), "131");
  EXPECT_EQ(LastIconId, 131);
  EXPECT_EQ(ReceiverState, ReceiverStateValue::Running);
  EXPECT_EQ(TheMenuEnableState().Save(), RunningFlags(true, true)) << "Upgrade is left as it was";
  // A nonzero result means the library still knows the handle, so the registration is live and not
  // just a leftover value.
  EXPECT_NE(TheReceiverLibrary().ValidateHDR(NotificationHandle), 0);
  EXPECT_TRUE(ShowScanProgress) << "PLDisplayAutoScanChannelStatus is TRUE";
  EXPECT_TRUE(CursorIsArrow());
  EXPECT_EQ(RunningReceivers().size(), 1u);

  // A start while running changes nothing but ShowScanProgress, and starts no second receiver.
  LVOX_HANDLE handle = NotificationHandle;
  EXPECT_FALSE(frame_->StartReceiver(1));
  // The failed start resets this flag before it finds the receiver running; the handle and the
  // process stay as they were.
  EXPECT_FALSE(ShowScanProgress);
  EXPECT_EQ(NotificationHandle, handle);
  EXPECT_EQ(RunningReceivers().size(), 1u);
}

TEST_F(StartStopTest, NoStartOnceTheControllerIsEnding) {
  // Ending is final: a start must neither launch a process nor overwrite the state.
  ReceiverState = ReceiverStateValue::Ending;
  EXPECT_FALSE(frame_->StartReceiver(1));
  EXPECT_EQ(ReceiverState, ReceiverStateValue::Ending);
  EXPECT_TRUE(RunningReceivers().empty());
}

struct LaunchFailureCase {
  const char* name;
  int show;
  // The receiver ends before it listens; or it lives on without listening while a peer at its
  // endpoint accepts and never answers, which must not hold the window thread.
  bool mute_peer;
};
class LaunchFailureTest : public StartStopTest,
                          public testing::WithParamInterface<LaunchFailureCase> {};

TEST_P(LaunchFailureTest, LeavesTheStoppedSetAndSaysSoWhenShown) {
  const int show = GetParam().show;
  std::unique_ptr<MuteEndpoint> mute;
  if (GetParam().mute_peer) {
    // The mute peer must be listening before the start, so that the controller's connection
    // reaches it and not the receiver.
    mute = std::make_unique<MuteEndpoint>();
    ASSERT_TRUE(mute->Listening());
    // 86400000 ms is a day, so the receiver stays alive but does not listen within the test.
    install_->WriteSettings("[Receiver]\nListenDelayMs = 86400000\n");
  } else {
    install_->WriteSettings("[Receiver]\nExitBeforeListening = 4\n");
  }
  TheMenuEnableState().UpgradeEnabled = true;
  BoxAnswerer answerer(show == 1 ? std::vector<std::string>{"ok"} : std::vector<std::string>{});
  // Real time, not the scaled platform clock, because the point is how long the window thread is
  // truly held.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(frame_->StartReceiver(show));
  if (mute != nullptr) {
    EXPECT_LT(std::chrono::steady_clock::now() - start, mute->Bound());
    // Exactly one connection shows that the start did reach the peer, so the time bound was really
    // put to the test.
    EXPECT_EQ(mute->Accepted(), 1);
  }
  std::vector<SeenBox> expected;
  if (show == 1) expected.push_back(CatalogueBox(57684, Frame()));
  EXPECT_EQ(answerer.Seen(), expected);
  EXPECT_EQ(IconLine(), "129");
  EXPECT_EQ(ReceiverState, ReceiverStateValue::Stopped);
  // The stopped set keeps Upgrade enabled, as it was before the failed start.
  EXPECT_EQ(TheMenuEnableState().Save(), StoppedFlags(true));
  EXPECT_TRUE(CursorIsArrow());
}

INSTANTIATE_TEST_SUITE_P(Shows, LaunchFailureTest,
                         testing::Values(LaunchFailureCase{"Shown", 1, false},
                                         LaunchFailureCase{"Silent", 0, false},
                                         LaunchFailureCase{"MutePeerShown", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The library refuses to install the callback: the registration is dropped and the receiver
// stopped again.
std::int32_t RefuseCallback(LVOX_HANDLE, std::uint32_t, LVOX_NOTIFY_CALLBACK) {
  // Zero reports failure to the caller, so the start has to undo the registration it has just
  // made.
  return 0;
}

struct RegistrationFailureCase {
  const char* name;
  int show;
  std::vector<win::UINT> boxes;
};
class RegistrationFailureTest : public StartStopTest,
                                public testing::WithParamInterface<RegistrationFailureCase> {};

TEST_P(RegistrationFailureTest, ReportsAlwaysAndStopsTheReceiver) {
  const RegistrationFailureCase& c = GetParam();
  // A copy of the linked table with one entry replaced: registering, unregistering and closing
  // still go through the real library.
  ReceiverLibrary refusing = LinkedReceiverLibrary();
  refusing.DRGlobalNotification = &RefuseCallback;
  SetReceiverLibrary(&refusing);
  BoxAnswerer answerer(std::vector<std::string>(c.boxes.size(), "ok"));
  EXPECT_FALSE(frame_->StartReceiver(c.show));
  std::vector<SeenBox> expected;
  // 57670 is expected without an owner window; the other boxes belong to the frame.
  for (win::UINT id : c.boxes)
    expected.push_back(CatalogueBox(id, id == 57670 ? nullptr : Frame()));
  EXPECT_EQ(answerer.Seen(), expected);
  EXPECT_EQ(NotificationHandle, nullptr);
  EXPECT_EQ(IconLine(), "129");
  EXPECT_EQ(ReceiverState, ReceiverStateValue::Stopped);
  // The launch had succeeded by then, so a failed registration must not leave a receiver running
  // that nobody hears.
  EXPECT_TRUE(ReceiversEnded()) << "the stop closed the receiver in order";
}

INSTANTIATE_TEST_SUITE_P(
    Shows, RegistrationFailureTest,
    testing::Values(
        // 57670 appears even in a silent start; the stop finds nothing left to unregister.
        RegistrationFailureCase{"Shown", 1, {57670, 57684, 57690}},
        RegistrationFailureCase{"Silent", 0, {57670}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TransportCase {
  const char* name;
  const char* value;  // nullptr: missing
  // Whether the setting could be read; a failed read leaves TransportDllName empty and a signal
  // source change allowed.
  bool read;
  bool allowed;
};
class TransportDllTest : public StartStopTest, public testing::WithParamInterface<TransportCase> {};

TEST_P(TransportDllTest, OnlyTheTwoFixedTransportsForbidASignalSourceChange) {
  const TransportCase& c = GetParam();
  if (c.value != nullptr) {
    SetText("\\PLRE\\DCD_0", "PLTransportDllName", c.value);
  } else {
    DeleteValue("\\PLRE\\DCD_0", "PLTransportDllName");
  }
  EXPECT_EQ(frame_->Receiver().ReadTransportDll() != 0, c.read);
  EXPECT_EQ(SignalSourceAllowed, c.allowed);
  // The menu flag follows SignalSourceAllowed at once, without a start.
  EXPECT_EQ(TheMenuEnableState().SignalSourceEnabled, c.allowed);
  EXPECT_STREQ(frame_->Receiver().TransportDllName, c.read ? c.value : "");
}

// The comparison is case-sensitive: "NABTSD32.DLL" forbids the change, while "nabtsd32.dll" counts
// as some other transport and allows it.
INSTANTIATE_TEST_SUITE_P(Values, TransportDllTest,
                         testing::Values(TransportCase{"Cascade", "TRANSCAS.DLL", true, true},
                                         TransportCase{"Nabts", "NABTSD32.DLL", true, false},
                                         TransportCase{"Des", "TRANSDES.DLL", true, false},
                                         TransportCase{"NabtsLowerCase", "nabtsd32.dll", true,
                                                       true},
                                         TransportCase{"Missing", nullptr, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartStopTest, AFixedTransportKeepsSignalSourceGrayedWhileRunning) {
  SetText("\\PLRE\\DCD_0", "PLTransportDllName", "NABTSD32.DLL");
  StartRunning();
  // The start takes the fixed transport into account, so the running set comes up with everything
  // but the signal source entry as usual.
  EXPECT_EQ(TheMenuEnableState().Save(), RunningFlags(false));
}

TEST_F(StartStopTest, AnUnreadableScanDisplaySettingIsReportedEvenToASilentStart) {
  DeleteValue("\\PLSYSTRAY", "PLDisplayAutoScanChannelStatus");
  BoxAnswerer answerer({"ok"});
  // The unreadable setting costs a box but not the start: the receiver runs and scan progress is
  // simply not shown.
  EXPECT_TRUE(frame_->StartReceiver(0));
  EXPECT_EQ(answerer.Seen(), std::vector<SeenBox>{CatalogueBox(57722, Frame())});
  EXPECT_FALSE(ShowScanProgress);
  EXPECT_EQ(ReceiverState, ReceiverStateValue::Running);
}

TEST_F(StartStopTest, OnlyTheExactTextTrueShowsTheScanProgress) {
  SetText("\\PLSYSTRAY", "PLDisplayAutoScanChannelStatus", "True");
  EXPECT_FALSE(frame_->Receiver().ReadScanDisplaySetting());
  SetText("\\PLSYSTRAY", "PLDisplayAutoScanChannelStatus", "TRUE");
  EXPECT_TRUE(frame_->Receiver().ReadScanDisplaySetting());
}

TEST_F(StartStopTest, AnOrderedStopClosesTheReceiverAndShowsTheStoppedSet) {
  StartRunning();
  BoxAnswerer none({});
  EXPECT_TRUE(frame_->StopReceiver(1));
  EXPECT_EQ(none.Seen(), std::vector<SeenBox>{});
  // Exit code 0 means the receiver closed by itself in answer to the request.
  EXPECT_EQ(install_->WaitForExit(), 0u);
  EXPECT_EQ(NotificationHandle, nullptr);
  EXPECT_EQ(IconLine(), "129");
  EXPECT_EQ(LastIconId, 129);
  EXPECT_EQ(ReceiverState, ReceiverStateValue::Stopped);
  EXPECT_EQ(TheMenuEnableState().Save(), StoppedFlags());
  EXPECT_TRUE(CursorIsArrow());
}

// How a close ends, by what the receiver does with it; none of these shows a box.
struct CloseCase {
  const char* name;
  const char* settings;
  int show;
  bool stopped;      // icon 129, state Stopped, stopped set; else icon, state and menu as running
  bool menuCleared;  // the refusal's cleared menu stays (no close event came)
  bool receiverEnds;
  // A lower bound only, in milliseconds, since process start-up and scheduling add to the waits.
  std::uint64_t atLeastMs;  // platform time the stop took at least
  bool declined = false;    // the receiver runs on and the controller is registered again
};
void PrintTo(const CloseCase& c, std::ostream* out) {
  *out << c.name;
}
class CloseResultTest : public StartStopTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseResultTest, EndsAsTheReceiverAnswers) {
  const CloseCase& c = GetParam();
  // The wait in milliseconds between a refused close and the second request.
  SetNumberItem("\\PLM", "StopTimeOut", 8000);
  StartRunning(c.settings);
  BoxAnswerer none({});
  const std::uint64_t began = platform::ClockNowMs();
  // True even in the cases where the receiver runs on, so the result alone does not tell that it
  // has stopped; icon and state do.
  EXPECT_TRUE(frame_->StopReceiver(c.show));
  const std::uint64_t took = platform::ClockNowMs() - began;
  EXPECT_EQ(none.Seen(), std::vector<SeenBox>{});
  EXPECT_GE(took, c.atLeastMs);
  EXPECT_EQ(IconLine(), c.stopped ? "129" : "131");
  EXPECT_EQ(ReceiverState, c.stopped ? ReceiverStateValue::Stopped : ReceiverStateValue::Running);
  MenuFlagSet menu = c.stopped ? StoppedFlags() : RunningFlags();
  // A refusal clears the menu for the wait. If the second request is accepted but no close event
  // follows, nothing sets the flags again.
  if (c.menuCleared) menu = MenuFlagSet{};
  EXPECT_EQ(TheMenuEnableState().Save(), menu);
  if (c.receiverEnds) {
    EXPECT_EQ(install_->WaitForExit(), 0u);
  } else {
    EXPECT_EQ(RunningReceivers().size(), 1u);
  }
  // The stop unregisters before it asks, so a receiver that declines has to be registered anew,
  // while one that accepted stays unregistered even if its close event is late.
  EXPECT_EQ(TheReceiverLibrary().ValidateHDR(NotificationHandle) != 0, c.declined)
      << "a receiver that declined is still heard; one that closes is not";
}

// The minimum times add up from the waits: two refusals cost one StopTimeOut of 8000 ms, a missing
// close event costs 60000 ms, and a refusal followed by a missing event costs 8000 + 60000 = 68000
// ms. The quiet answer has no wait, hence 0.
INSTANTIATE_TEST_SUITE_P(
    Receivers, CloseResultTest,
    testing::Values(
        // Two refusals (0x600056CF, then a generic one): a silent stop forces without asking.
        CloseCase{"Refused56CFTwiceSilentForces",
                  "[Receiver]\nRefuseCloseCount = 2\nRefuseCloseStatus = 0x6000568b\n"
                  "[Scan]\nAutoScan = 0\n",
                  0, true, false, true, 8000},
        CloseCase{"RefusedTwiceSilentForces",
                  "[Receiver]\nRefuseCloseCount = 2\nRefuseCloseStatus = 0x60005680\n"
                  "[Scan]\nAutoScan = 0\n",
                  0, true, false, true, 8000},
        // 0x600056D0 ends the stop quietly; the receiver runs on.
        CloseCase{"Answered56D0",
                  "[Receiver]\nRefuseCloseCount = 1\nRefuseCloseStatus = 0x6000568d\n"
                  "[Scan]\nAutoScan = 0\n",
                  1, false, false, false, 0, true},
        // Accepted, but the close event comes after the 60 s the stop waits.
        CloseCase{"AcceptedWithoutCloseEvent",
                  "[Receiver]\nCloseDelayMs = 200000\n[Scan]\nAutoScan = 0\n", 1, false, false,
                  false, 60000},
        CloseCase{"RefusedOnceThenAcceptedWithoutCloseEvent",
                  "[Receiver]\nRefuseCloseCount = 1\nRefuseCloseStatus = 0x60005680\n"
                  "CloseDelayMs = 200000\n[Scan]\nAutoScan = 0\n",
                  1, false, true, false, 68000}),
    [](const auto& info) { return std::string(info.param.name); });

// Two refusals with the boxes shown: the question decides.
struct QuestionCase {
  const char* name;
  const char* answer;  // nullptr: the box cannot be shown
  // What StopReceiver returns; here, unlike after a silent stop, false tells that the receiver was
  // left running.
  bool result;
  bool stopped;
};
class ForceQuestionTest : public StartStopTest, public testing::WithParamInterface<QuestionCase> {};

TEST_P(ForceQuestionTest, AsksWithTheMenuGrayedAndOnlyYesForces) {
  const QuestionCase& c = GetParam();
  StartRunning(
      "[Receiver]\nRefuseCloseCount = 2\nRefuseCloseStatus = 0x6000568b\n[Scan]\nAutoScan = 0\n");
  std::vector<SeenBox> seen;
  if (c.answer == nullptr) {
    // A question that cannot be shown must count as No, since nobody agreed to force the close.
    platform::ui::InjectFailures("MessageBoxA", 1);
    EXPECT_EQ(frame_->StopReceiver(1) != 0, c.result);
  } else {
    // The callback runs while the box is open, the only moment at which the grayed menu can be
    // seen; afterwards the flags are restored or replaced.
    BoxAnswerer answerer({c.answer}, [](HeadlessClient&, const SeenBox&) {
      EXPECT_EQ(TheMenuEnableState().Save(), MenuFlagSet{}) << "the menu is grayed while asking";
    });
    EXPECT_EQ(frame_->StopReceiver(1) != 0, c.result);
    seen = answerer.Seen();
    EXPECT_EQ(seen, std::vector<SeenBox>{CatalogueBox(57694, Frame())});
  }
  if (c.stopped) {
    EXPECT_EQ(install_->WaitForExit(), 0u);
  } else {
    EXPECT_EQ(RunningReceivers().size(), 1u);
  }
  EXPECT_EQ(ReceiverState, c.stopped ? ReceiverStateValue::Stopped : ReceiverStateValue::Running);
  EXPECT_EQ(TheMenuEnableState().Save(), c.stopped ? StoppedFlags() : RunningFlags())
      << "the saved flags come back when the receiver stays";
  EXPECT_EQ(TheReceiverLibrary().ValidateHDR(NotificationHandle) != 0, !c.stopped)
      << "a receiver that runs on is still heard";
  // The rest applies only to a receiver that was left running.
  if (c.stopped) return;
  // Heard as before: the next stop has a registration to give up, and closes.
  SetNumberItem("\\PLM", "StopTimeOut", 0);
  // Both refusals were spent on the first stop, so this request is accepted and needs no box.
  BoxAnswerer none({});
  EXPECT_TRUE(frame_->StopReceiver(0));
  EXPECT_EQ(none.Seen(), std::vector<SeenBox>{});
  EXPECT_EQ(install_->WaitForExit(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, ForceQuestionTest,
                         testing::Values(QuestionCase{"Yes", "yes", true, true},
                                         QuestionCase{"No", "no", false, false},
                                         QuestionCase{"BoxFails", nullptr, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartStopTest, AForcedCloseThatFindsNoReceiverFails) {
  StartRunning(
      "[Receiver]\nRefuseCloseCount = 2\nRefuseCloseStatus = 0x6000568b\n[Scan]\nAutoScan = 0\n");
  // The receiver dies while the user is asked.
  BoxAnswerer answerer({"yes", "ok"}, [this](HeadlessClient&, const SeenBox& box) {
    // The callback also runs for the error box that follows; comparing the text limits the kill to
    // the question, and the owner does not matter for that.
    if (box.text != CatalogueBox(57694, nullptr).text) return;
    install_->Kill();
  });
  // The user's yes leads to a forced close with no process to receive it. This is an error with
  // its own box, 57696, unlike a first request that finds no receiver, which counts as stopped.
  EXPECT_FALSE(frame_->StopReceiver(1));
  EXPECT_EQ(answerer.Seen(),
            (std::vector<SeenBox>{CatalogueBox(57694, Frame()), CatalogueBox(57696, Frame())}));
}

struct UnreachableCase {
  const char* name;
  int show;
};
class UnreachableTest : public StartStopTest,
                        public testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableTest, AReceiverThatIsGoneCountsAsStopped) {
  const int show = GetParam().show;
  // No receiver was launched: state and menu are set by hand to what a controller would hold whose
  // receiver has vanished.
  ReceiverState = ReceiverStateValue::Running;
  SignalSourceAllowed = true;
  RunningMenuSet();
  BoxAnswerer answerer(show == 1 ? std::vector<std::string>{"ok", "ok"}
                                 : std::vector<std::string>{});
  EXPECT_TRUE(frame_->StopReceiver(show));
  std::vector<SeenBox> expected;
  // Two separate findings: 57690 as there is no registration to give up, then 57692 as no receiver
  // answers.
  if (show == 1) expected = {CatalogueBox(57690, Frame()), CatalogueBox(57692, Frame())};
  EXPECT_EQ(answerer.Seen(), expected);
  EXPECT_EQ(IconLine(), "129");
  EXPECT_EQ(ReceiverState, ReceiverStateValue::Stopped);
  EXPECT_EQ(TheMenuEnableState().Save(), StoppedFlags());
}

INSTANTIATE_TEST_SUITE_P(Shows, UnreachableTest,
                         testing::Values(UnreachableCase{"Shown", 1}, UnreachableCase{"Silent", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartStopTest, AReceiverThatNeverBecomesReadyIsAskedTwiceAndLeftAlone) {
  // It listens but its ready check answers 0, so the close request fails without a code.
  install_->WriteSettings("[Receiver]\nNotReady = 1\n[Scan]\nAutoScan = 0\n");
  // Launched directly, not through the frame's start, so there is a process but no registration,
  // and state and menu have to be set by hand below.
  ASSERT_EQ(LaunchReceiver(nullptr), 0u);
  ASSERT_EQ(RunningReceivers().size(), 1u);
  ReceiverState = ReceiverStateValue::Running;
  SignalSourceAllowed = true;
  RunningMenuSet();
  BoxAnswerer answerer({"ok"});
  // The result is true although the receiver runs on; the state and menu checked below show that
  // it was not counted as stopped.
  EXPECT_TRUE(frame_->StopReceiver(1));
  // 57690 comes from the missing registration. 57692 stays away because the receiver can be
  // reached, and 57694 because only refusals lead to the question.
  EXPECT_EQ(answerer.Seen(), std::vector<SeenBox>{CatalogueBox(57690, Frame())})
      << "no question and no other message: such a failure is no refusal";
  EXPECT_EQ(ReceiverState, ReceiverStateValue::Running);
  EXPECT_EQ(TheMenuEnableState().Save(), RunningFlags());
  EXPECT_EQ(RunningReceivers().size(), 1u);
}

}  // namespace
}  // namespace lvtest
