// The registration with the client library and the callback, against the real LvoxRcvr.exe: a
// scan the receiver starts by itself and its verdicts, the disk warnings, the lost broadcaster,
// and the verdict table of a finished scan.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "command/receiver_commands.h"
#include "hub/controller_state.h"
#include "platform/ui/ui_core.h"
#include "receiver/receiver_notifications.h"
#include "tests/receiver/receiver_frame_fixture.h"

namespace lvtest {
namespace {

const bool kTimeScaled = ScaleTestTime();

// What the frame records when every message posted before it has been handled.
constexpr win::WPARAM kSentinel = 99;
const std::string kSentinelStep = "StartChannelScan(99,99)";

// The callback that the controller installs, called through a trampoline that posts the sentinel
// once a scan-finished notification has been handled, so that a test knows when everything the
// callback posted has reached the frame.
std::atomic<LVOX_NOTIFY_CALLBACK> g_installed{nullptr};
// The menu flags as the scan-finished notification left them.
MenuFlagSet g_flagsAfterScan;

void PostSentinel() {
  if (CMainFrame* frame = CMainFrame::Instance())
    win::PostMessageA(frame->m_hWnd, WM_START_CHANNEL_SCAN, kSentinel, kSentinel);
}

std::uint32_t Trampoline(std::uint32_t code, void* data) {
  std::uint32_t result = g_installed.load()(code, data);
  EXPECT_EQ(result, 1u);
  if (code == NOTIFY_SCAN_FINISHED) {
    g_flagsAfterScan = TheMenuEnableState().Save();
    PostSentinel();
  }
  return result;
}

std::int32_t InstallThroughTrampoline(LVOX_HANDLE handle, std::uint32_t flags,
                                      LVOX_NOTIFY_CALLBACK callback) {
  g_installed = callback;
  return LinkedReceiverLibrary().DRGlobalNotification(handle, flags, &Trampoline);
}

class NotificationTest : public ReceiverFrameTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kTimeScaled);
    ReceiverFrameTest::SetUp();
    CreateFrame();
    library_ = LinkedReceiverLibrary();
    library_.DRGlobalNotification = &InstallThroughTrampoline;
    SetReceiverLibrary(&library_);
  }
  bool SawStep(const std::string& step) const {
    for (const std::string& s : frame_->Steps()) {
      if (s == step) return true;
    }
    return false;
  }
  // Posts the sentinel from here and runs the frame's messages until it arrives.
  void DrainFrameMessages() {
    PostSentinel();
    PumpUntil([&] { return SawStep(kSentinelStep); });
  }

  ReceiverLibrary library_{};
};

TEST_F(NotificationTest, ARegistrationLivesUntilItIsDropped) {
  install_->WriteSettings(kQuietReceiver);
  win::DWORD pid = 0;
  ASSERT_EQ(LaunchReceiver(&pid), 1u);
  install_->Adopt(pid);
  ASSERT_TRUE(RegisterNotifications());
  LVOX_HANDLE handle = NotificationHandle;
  EXPECT_NE(TheReceiverLibrary().ValidateHDR(handle), 0);
  EXPECT_NE(UnregisterNotifications(), 0);
  EXPECT_EQ(NotificationHandle, nullptr);
  EXPECT_EQ(TheReceiverLibrary().ValidateHDR(handle), 0);
  EXPECT_EQ(UnregisterNotifications(), 0) << "nothing is registered any more";
}

TEST_F(NotificationTest, WithoutAReceiverTheRegistrationFailsAndSaysSo) {
  BoxAnswerer answerer({"ok"});
  EXPECT_FALSE(RegisterNotifications());
  EXPECT_EQ(answerer.Seen(), std::vector<SeenBox>{CatalogueBox(57670, nullptr)});
  EXPECT_EQ(NotificationHandle, nullptr);
}

// A receiver without a broadcaster table scans by itself soon after it listens.
struct AutoScanCase {
  const char* name;
  const char* channels;  // the [Channels] section, or "" for the stand-in's two broadcasters
  const char* display;   // PLDisplayAutoScanChannelStatus
  std::vector<win::UINT> boxes;
  const char* followStep;
  bool selectBroadcaster;
};
void PrintTo(const AutoScanCase& c, std::ostream* out) {
  *out << c.name;
}
class AutoScanTest : public NotificationTest, public testing::WithParamInterface<AutoScanCase> {};

TEST_P(AutoScanTest, TheFrameFollowsTheScanAndTheVerdictDecidesWhatComesNext) {
  const AutoScanCase& c = GetParam();
  SetText("\\PLSYSTRAY", "PLDisplayAutoScanChannelStatus", c.display);
  SetNumberItem("\\PLRE", "PLEndChannelScan", 40);
  StartRunning(std::string("[Scan]\nAutoScan = 1\nAutoScanDelayMs = 20000\nChannelMs = 20\n") +
               c.channels);
  // As the controller's scanning mode leaves it, with Scan Channels still on: the receiver's scan
  // is news to the controller.
  TheMenuEnableState().ClearAll();
  TheMenuEnableState().ScanEnabled = true;

  BoxAnswerer answerer(std::vector<std::string>(c.boxes.size(), "ok"),
                       [](HeadlessClient&, const SeenBox&) {
                         EXPECT_TRUE(ScanInProgress) << "the scan counts as over after the boxes";
                       });
  PumpUntil([&] { return SawStep(kSentinelStep); });
  std::vector<SeenBox> expected;
  for (win::UINT id : c.boxes) expected.push_back(CatalogueBox(id, nullptr));
  EXPECT_EQ(answerer.Seen(), expected);

  std::vector<std::string> steps = frame_->Steps();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), c.followStep);
  EXPECT_EQ(SawStep("RunSelectBroadcasterDialog"), c.selectBroadcaster);
  EXPECT_FALSE(ScanInProgress);
  if (std::string(c.name) == "NoBroadcaster") {
    // The receiver is not usable: it was stopped quietly while the verdict was read.
    PumpUntil([] { return ReceiverState == ReceiverStateValue::Stopped; });
    EXPECT_EQ(install_->WaitForExit(), 0u);
    return;
  }
  MenuFlagSet afterScan;
  afterScan.StopEnabled = afterScan.SettingsEnabled = afterScan.ScanEnabled = true;
  afterScan.SignalSourceEnabled = afterScan.SelectBroadcasterEnabled = true;
  afterScan.AboutEnabled = true;
  // The selection, which the frame runs as soon as it is posted, narrows the menu again.
  if (!c.selectBroadcaster) {
    EXPECT_EQ(g_flagsAfterScan, afterScan);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scans, AutoScanTest,
    testing::Values(
        AutoScanCase{"NewTableShown", "", "TRUE", {57704}, "StartChannelScan(1,1)", true},
        AutoScanCase{"NewTableNotShown", "", "FALSE", {}, "StartChannelScan(2,2)", true},
        AutoScanCase{"OneBroadcaster",
                     "[Channels]\n5 = LVXA 100 90\n",
                     "TRUE",
                     {57704},
                     "StartChannelScan(1,1)",
                     false},
        AutoScanCase{
            "NoBroadcaster", "[Channels]\n", "TRUE", {57708}, "StartChannelScan(1,1)", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NotificationTest, WhileTheQuietStopWaitsForTheVerdictBoxTheTrayStillAnswers) {
  SetNumberItem("\\PLRE", "PLEndChannelScan", 10);
  StartRunning("[Scan]\nAutoScan = 1\nAutoScanDelayMs = 20000\nChannelMs = 20\n[Channels]\n");
  BoxAnswerer answerer({"ok"}, [](HeadlessClient& client, const SeenBox&) {
    // The quiet stop has begun (its wait cursor is up) and waits for the callback, which waits
    // for this box: the user-interface thread must still take the user's clicks.
    bool stopping = false;
    for (int looks = 0; looks < 2000 && !stopping; ++looks) {
      stopping = Line(client.Send("state"), "cursor") == "cursor wait";
      if (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(stopping);
    EXPECT_EQ(client.Send("rclick").status, "");
    Expect(client, "wait menu 5000");
    Expect(client, "dismiss");
  });
  PumpUntil([] { return ReceiverState == ReceiverStateValue::Stopped; });
  EXPECT_EQ(answerer.Seen(), std::vector<SeenBox>{CatalogueBox(57708, nullptr)});
}

TEST_F(NotificationTest, AProgressReportWhileTheControllerFollowsTheScanPostsNothing) {
  TheMenuEnableState().ScanEnabled = false;
  LVOX_SCAN_PROGRESS record{0, 12, 30, LVOX_NO_COMPATIBLE_CHANNEL};
  std::thread library(
      [&] { EXPECT_EQ(OnReceiverNotification(NOTIFY_SCAN_PROGRESS, &record), 1u); });
  library.join();
  EXPECT_TRUE(ScanInProgress);
  DrainFrameMessages();
  EXPECT_EQ(frame_->Steps(), std::vector<std::string>{kSentinelStep});
}

TEST_F(NotificationTest, AnUnknownCodeIsAcceptedAndIgnored) {
  RunningMenuSet();
  std::thread library([] { EXPECT_EQ(OnReceiverNotification(0x2000C, nullptr), 1u); });
  library.join();
  DrainFrameMessages();
  EXPECT_EQ(frame_->Steps(), std::vector<std::string>{kSentinelStep});
  EXPECT_EQ(platform::ui::DescribeState("boxes"), "");
}

TEST_F(NotificationTest, EachDiskWarningShowsOneTopMostBoxAndChangesNothingElse) {
  StartRunning();
  const MenuFlagSet running = TheMenuEnableState().Save();
  auto unchanged = [&](HeadlessClient&, const SeenBox&) {
    EXPECT_EQ(IconLine(), "131");
    EXPECT_EQ(ReceiverState, ReceiverStateValue::Running);
    EXPECT_EQ(TheMenuEnableState().Save(), running);
  };
  const win::DWORD freeMiB = VolumeSizes(install_->Dir()).free;
  {
    // The minimum far above the free space: every mark is crossed at the next poll, in order.
    BoxAnswerer answerer({"ok", "ok", "ok"}, unchanged);
    SetMinFreeDiskSpace(freeMiB + 20);
    EXPECT_EQ(answerer.Seen(),
              (std::vector<SeenBox>{CatalogueBox(57728, nullptr), CatalogueBox(57726, nullptr),
                                    CatalogueBox(57730, nullptr)}));
  }
  BoxAnswerer answerer({"ok"}, unchanged);
  SetMinFreeDiskSpace(1);
  EXPECT_EQ(answerer.Seen(), std::vector<SeenBox>{CatalogueBox(57732, nullptr)});
}

TEST_F(NotificationTest, ALostBroadcasterIsReportedWithTheMenuHeld) {
  StartRunning("[Receiver]\nSignalLost = 1\nSignalLostAfterMs = 20000\n[Scan]\nAutoScan = 0\n");
  const MenuFlagSet running = TheMenuEnableState().Save();
  BoxAnswerer answerer({"ok"}, [](HeadlessClient&, const SeenBox&) {
    EXPECT_EQ(TheMenuEnableState().Save(), MenuFlagSet{});
  });
  EXPECT_EQ(answerer.Seen(), std::vector<SeenBox>{CatalogueBox(57754, nullptr)});
  PumpUntil([&] { return TheMenuEnableState().Save() == running; });
}

// The library reports a lost broadcaster from its own thread as soon as the controller has
// installed its callback: the box opens during the start's settle, and is answered once the start
// has ended. The hold ends with the running set, not with the flags it found as the box opened.
std::thread g_reporter;

std::int32_t InstallAndReportALostBroadcaster(LVOX_HANDLE handle, std::uint32_t flags,
                                              LVOX_NOTIFY_CALLBACK callback) {
  const std::int32_t installed =
      LinkedReceiverLibrary().DRGlobalNotification(handle, flags, callback);
  g_reporter = std::thread([callback] { callback(NOTIFY_NO_COMPATIBLE_BROADCASTER, nullptr); });
  return installed;
}

TEST_F(NotificationTest, AHoldThatTheStartOverlapsEndsWithTheRunningSet) {
  library_.DRGlobalNotification = &InstallAndReportALostBroadcaster;
  std::atomic<bool> started{false};
  BoxAnswerer answerer({"ok"}, [&](HeadlessClient&, const SeenBox&) {
    EXPECT_EQ(ReceiverState, ReceiverStateValue::Starting) << "the box opened during the start";
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  // However the test ends, the box is answered and the reporting thread has returned.
  struct Ending {
    std::atomic<bool>& started;
    ~Ending() {
      started = true;
      if (g_reporter.joinable()) g_reporter.join();
    }
  } ending{started};
  install_->WriteSettings(kQuietReceiver);
  ASSERT_TRUE(frame_->StartReceiver(1));
  install_->Adopt(RunningReceivers().front());
  started = true;
  EXPECT_EQ(answerer.Seen(), std::vector<SeenBox>{CatalogueBox(57754, nullptr)});
  g_reporter.join();
  EXPECT_EQ(TheMenuEnableState().Save(), RunningFlags());
}

// The verdict of a finished scan, group by group.
struct VerdictCase {
  const char* name;
  std::uint32_t flags;
  std::vector<win::UINT> boxes;
  bool stops;  // the quiet stop is posted, before the box that says why
};
void PrintTo(const VerdictCase& c, std::ostream* out) {
  *out << c.name;
}
class VerdictTest : public NotificationTest, public testing::WithParamInterface<VerdictCase> {};

TEST_P(VerdictTest, ShowsEachSetGroupsMessagesInBitOrder) {
  const VerdictCase& c = GetParam();
  // As if running: the quiet stop then finds no receiver and counts it as stopped.
  ShowTrayIcon(kIconReceiverRunning);
  ReceiverState = ReceiverStateValue::Running;
  BoxAnswerer answerer(std::vector<std::string>(c.boxes.size(), "ok"),
                       [&](HeadlessClient& client, const SeenBox&) {
                         if (c.stops) Expect(client, "wait icon 129 20000");
                       });
  ReportScanResult(c.flags);
  // The box of an unusable receiver is the frame's, shown as it takes the quiet stop.
  DrainFrameMessages();
  std::vector<SeenBox> expected;
  for (win::UINT id : c.boxes) expected.push_back(CatalogueBox(id, nullptr));
  EXPECT_EQ(answerer.Seen(), expected);
  DrainFrameMessages();
  EXPECT_EQ(ReceiverState, c.stops ? ReceiverStateValue::Stopped : ReceiverStateValue::Running);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, VerdictTest,
    testing::Values(VerdictCase{"FinishedNewTable", 0x11, {57704}, false},
                    VerdictCase{"FinishedPreviousKept", 0x21, {57706}, false},
                    VerdictCase{"FinishedNoBroadcaster", 0x41, {57708}, true},
                    VerdictCase{"AbortedNewTable", 0x12, {57710}, false},
                    VerdictCase{"AbortedPreviousKept", 0x22, {57712}, false},
                    VerdictCase{"AbortedNoBroadcaster", 0x42, {57714}, true},
                    VerdictCase{"PrematureNewTable", 0x14, {57716}, false},
                    VerdictCase{"PrematurePreviousKept", 0x24, {57718}, false},
                    VerdictCase{"PrematureNoBroadcaster", 0x44, {57720}, true},
                    VerdictCase{"TwoGroupsTwoTables", 0x33, {57704, 57706, 57710, 57712}, false},
                    VerdictCase{"NoGroup", 0x70, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lvtest
