// The scan display: the WM_START_CHANNEL_SCAN handler's three forms and its refused start, the
// icon blinking, and the progress dialog's Waiting, Scanning and Terminating states as the
// library's thread drives them through UpdateProgress and ends them from outside.
#include "scan/channel_scan_dlg.h"

#include <chrono>
#include <thread>

#include "app/tray_icon.h"
#include "platform/ui/ui_testing.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"
#include "tests/app/app_fixture.h"
#include "tests/scan/scan_fixture.h"

namespace {

using lvtest::ControlLine;
using lvtest::Driver;
using lvtest::Expect;
using lvtest::Field;
using lvtest::HeadlessClient;
using lvtest::Line;

const bool kTimeScaled = lvtest::ScaleTestTime();

class ChannelScanDlgTest : public lvtest::ScanTest {
 protected:
  // The frame keeps one dialog object for all scans. It outlives its window, so tests may still
  // call it after the dialog has closed.
  CChannelScanDlg& Dialog() { return frame_->ChannelScanDlg(); }

  static void SetEndChannel(win::DWORD value) {
    CPLRegistryAccess registry;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(registry.SetItemRegistry(ConfigItem::PLEndChannelScan, 0, sizeof value, &value));
  }

  // Waits until the blinking thread has left its loop.
  void WaitForBlinkingEnd() {
    // The limit of 10 s turns a thread that never stops into a failed check instead of a hang.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Dialog().IconBlinker().Running() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(Dialog().IconBlinker().Running());
  }
};

// With stored false the item is left missing and the dialog must fall back to 99; value is then
// unused.
struct EndChannelCase {
  const char* name;
  bool stored;
  win::DWORD value;
  const char* text;
};

class EndChannelTest : public ChannelScanDlgTest,
                       public testing::WithParamInterface<EndChannelCase> {};

TEST_P(EndChannelTest, ProgressReportsFromTheLibrarysThreadFillTheFigures) {
  if (GetParam().stored) SetEndChannel(GetParam().value);
  const std::string end = GetParam().text;
  // StartChannelScan(1, 1) below returns only when the dialog has ended, so the checks run on the
  // driver's thread, which must exist before the call. It plays both the user and the library's
  // reporting thread.
  Driver user([&](HeadlessClient& client) {
    Expect(client, lvtest::Wait("dialog 138"));
    auto waiting = Expect(client, "dialog 138");
    std::string dialog = Line(waiting, "dialog ");
    EXPECT_EQ(Field(dialog, "caption"), "Lumivox Receiver Channel Scan");
    // The bottom right corner of the headless work area (1024 x 738).
    std::string rect = Field(dialog, "rect");
    // The rectangle is left, top, right, bottom; the text after the second comma is the bottom
    // right corner.
    EXPECT_EQ(rect.substr(rect.find(',', rect.find(',') + 1) + 1), "1024,738") << rect;
    EXPECT_EQ(Field(ControlLine(waiting, IDC_SCAN_COVER), "visible"), "1");
    EXPECT_EQ(Field(ControlLine(waiting, IDC_SCAN_CANCEL), "visible"), "0");
    EXPECT_EQ(Field(ControlLine(waiting, IDC_SCAN_CURRENT_CHANNEL), "visible"), "0");
    EXPECT_EQ(Field(ControlLine(waiting, IDC_SCAN_PROGRESS), "range"), "0," + end);
    // "200" is a text from the dialog template, so seeing it means that no report has written
    // figures yet.
    EXPECT_EQ(Field(ControlLine(waiting, IDC_SCAN_MINUTES_LEFT), "text"), "200");
    EXPECT_EQ(platform::ui::TimerPeriod(Dialog().m_hWnd, kScanWaitingTimer), 500u);
    // The waiting texts alternate with the caption's flashing.
    Expect(client, lvtest::Wait("text 138 1054 \"                            \""));
    Expect(client, lvtest::Wait("text 138 1054 \"Waiting for statistics ...\""));
    EXPECT_NE(Field(Line(Expect(client, "dialog 138"), "dialog "), "flashes"), "0");

    struct Report {
      unsigned seconds, channel, last;
      const char *minutes, *secondsText, *lastText;
    };
    // 125 seconds are shown as 2 minutes and 5 seconds. A last channel of 0xFFFF is shown as 0,
    // just like a real 0 in the third report.
    for (const Report& r : {Report{125, 7, 0xFFFF, "2", "5", "0"},
                            Report{0, 99, 33, "0", "0", "33"}, Report{59, 0, 0, "0", "59", "0"}}) {
      Dialog().UpdateProgress(r.seconds, r.channel, r.last);
      auto shown = Expect(client, "dialog 138");
      EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_MINUTES_LEFT), "text"), r.minutes);
      EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_SECONDS_LEFT), "text"), r.secondsText);
      EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_LAST_COMPATIBLE), "text"), r.lastText);
      EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_CURRENT_CHANNEL), "text"),
                std::to_string(r.channel));
      EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_CURRENT_CHANNEL), "visible"), "1");
      EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_LAST_CHANNEL), "text"), end);
      // The bar stops at the end channel although the text shows the real one: with an end channel
      // of 40, channel 99 gives position 40.
      EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_PROGRESS), "pos"),
                std::to_string(std::min(r.channel, unsigned(std::stoul(end)))));
      EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_CANCEL), "visible"), "1");
      EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_COVER), "visible"), "0");
      // The flashing must not leave the caption in its highlighted phase when it stops.
      EXPECT_EQ(Field(Line(shown, "dialog "), "highlighted"), "0");
    }
    // The first report ends the waiting state, so its timer must be gone; otherwise the waiting
    // text would go on alternating.
    EXPECT_FALSE(platform::ui::TimerPeriod(Dialog().m_hWnd, kScanWaitingTimer).has_value());
    EXPECT_TRUE(Dialog().HasLiveWindow());
    // Ends the dialog from outside, as the end of a scan does. Without it StartChannelScan would
    // not return and the test would hang.
    Dialog().EndAsPlainCancel();
  });
  EXPECT_EQ(frame_->StartChannelScan(1, 1), 1);
  // All checks of the driver must be done before the window is looked at from this thread.
  user.Join();
  EXPECT_FALSE(Dialog().HasLiveWindow());
  // A report that comes after the close finds no window and changes nothing.
  Dialog().UpdateProgress(1, 2, 3);
  // Ending a dialog that has already closed must do nothing either.
  Dialog().EndAsPlainCancel();
}

INSTANTIATE_TEST_SUITE_P(Settings, EndChannelTest,
                         testing::Values(EndChannelCase{"EndChannelMissing", false, 0, "99"},
                                         EndChannelCase{"EndChannel40", true, 40, "40"}),
                         [](const testing::TestParamInfo<EndChannelCase>& info) {
                           return std::string(info.param.name);
                         });

// Without a registration the receiver is never asked: the stop is refused, as a receiver that
// refuses it would be.
TEST_F(ChannelScanDlgTest, CancelWhileScanningShowsTheTerminationTextAndLaterReportsChangeNothing) {
  Driver user([&](HeadlessClient& client) {
    Expect(client, lvtest::Wait("dialog 138"));
    Dialog().UpdateProgress(125, 7, 5);
    // Button 1 is IDOK, which the template of dialog 138 labels "Cancel".
    Expect(client, "press 138 1");
    std::string box = Line(Expect(client, "boxes"), "box ");
    // 0x1010 is MB_SYSTEMMODAL with MB_ICONERROR.
    EXPECT_NE(box.find("type=0x1010"), std::string::npos) << box;
    EXPECT_NE(box.find("Stop Channel Scan Failed"), std::string::npos) << box;
    std::string dialog = Line(Expect(client, "dialog 138"), "dialog ");
    // The handle follows the 7 characters of "dialog " and runs to the next blank. The blank added
    // at the end keeps a handle from matching a longer one that starts with the same digits.
    EXPECT_NE(box.find("owner=" + dialog.substr(7, dialog.find(' ', 7) - 7) + " "),
              std::string::npos)
        << box;
    Expect(client, "answer top ok");
    // Arrives after the cancel, so it must be ignored: the figures below stay at channel 7 and 5
    // seconds from the first report instead of 8 and 30.
    Dialog().UpdateProgress(30, 8, 7);
    auto shown = Expect(client, "dialog 138");
    EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_COVER), "text"), kScanTerminatingText);
    EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_COVER), "visible"), "1");
    EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_CANCEL), "visible"), "0");
    EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_CURRENT_CHANNEL), "visible"), "0");
    EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_CURRENT_CHANNEL), "text"), "7");
    EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_SECONDS_LEFT), "text"), "5");
    // The user cannot close it: neither the close box nor Enter nor a close message ends it.
    EXPECT_FALSE(client.Send("close 138").ok);
    win::PostMessageA(Dialog().m_hWnd, win::WM_CLOSE, 0, 0);
    // Here the wait has to fail: a box would mean that WM_CLOSE had started another stop request.
    auto asked = client.Send("wait box 300");
    EXPECT_FALSE(asked.ok) << "a close message reached the Cancel handling";
    // Answers an unexpected box so that the dialog can still end and the failure is reported
    // instead of a hang.
    if (asked.ok) Expect(client, "answer top ok");
    EXPECT_TRUE(Dialog().HasLiveWindow());
    Dialog().EndAsPlainCancel();
  });
  EXPECT_EQ(frame_->StartChannelScan(1, 1), 1);
}

TEST_F(ChannelScanDlgTest, CancelWhileWaitingKeepsTheWaitingTimerUntilTheFirstReport) {
  Driver user([&](HeadlessClient& client) {
    Expect(client, lvtest::Wait("dialog 138"));
    // The Cancel button is still hidden while waiting, but Esc reaches the same handling, and the
    // refused stop shows its box.
    Expect(client, "key 138 esc");
    Expect(client, "answer top ok");
    // Unlike a cancel while scanning, this one leaves the waiting display running; the next line
    // sees the timer put its text back.
    EXPECT_TRUE(platform::ui::TimerPeriod(Dialog().m_hWnd, kScanWaitingTimer).has_value());
    Expect(client, lvtest::Wait("text 138 1054 \"Waiting for statistics ...\""));
    // This report only ends the waiting state: it stops the timer and uncovers the Cancel button.
    // Its figures are not shown, so minutes and channel keep the template's 200 and 0 instead of 2
    // and 7.
    Dialog().UpdateProgress(125, 7, 5);
    auto shown = Expect(client, "dialog 138");
    EXPECT_FALSE(platform::ui::TimerPeriod(Dialog().m_hWnd, kScanWaitingTimer).has_value());
    EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_CANCEL), "visible"), "1");
    EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_COVER), "visible"), "0");
    EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_MINUTES_LEFT), "text"), "200");
    EXPECT_EQ(Field(ControlLine(shown, IDC_SCAN_CURRENT_CHANNEL), "text"), "0");
    Dialog().EndAsPlainCancel();
  });
  EXPECT_EQ(frame_->StartChannelScan(1, 1), 1);
}

TEST_F(ChannelScanDlgTest, EachScanOpensTheSameDialogFromWaiting) {
  // The first round leaves the dialog object in the scanning state at channel 50. The second must
  // start again with the waiting text, a hidden Cancel button and the bar at 0.
  for (int scan = 0; scan < 2; ++scan) {
    Driver user([&](HeadlessClient& client) {
      Expect(client, lvtest::Wait("dialog 138"));
      auto opened = Expect(client, "dialog 138");
      EXPECT_EQ(Field(ControlLine(opened, IDC_SCAN_COVER), "text"), kScanWaitingText);
      EXPECT_EQ(Field(ControlLine(opened, IDC_SCAN_CANCEL), "visible"), "0");
      EXPECT_EQ(Field(ControlLine(opened, IDC_SCAN_PROGRESS), "pos"), "0");
      Dialog().UpdateProgress(10, 50, 0xFFFF);
      Dialog().EndAsPlainCancel();
    });
    EXPECT_EQ(frame_->StartChannelScan(1, 1), 1);
  }
}

struct RefusedStartCase {
  const char* name;
  bool signalSourceAllowed;
};

class RefusedStartTest : public ChannelScanDlgTest,
                         public testing::WithParamInterface<RefusedStartCase> {};

TEST_P(RefusedStartTest, ShowsTheFailureAndGivesTheSixFlagsBack) {
  // Decides what the signal source flag becomes after the failure.
  SignalSourceAllowed = GetParam().signalSourceAllowed;
  TheMenuEnableState().Restore(lvtest::AllFlags(true));
  // Starts out false in both cases, so the result shows that this flag follows SignalSourceAllowed
  // and is not simply put back: when allowed, it ends up true.
  TheMenuEnableState().SignalSourceEnabled = false;
  Driver user([&](HeadlessClient& client) {
    Expect(client, lvtest::Wait("box"));
    std::string box = Line(Expect(client, "boxes"), "box ");
    // The box has no owner, since a refused start opens no dialog.
    EXPECT_NE(box.find("owner=0x0 type=0x1010"), std::string::npos) << box;
    EXPECT_NE(box.find("Channel Scan Failed"), std::string::npos) << box;
    MenuFlagSet during = TheMenuEnableState().Save();
    // The signal source flag is left out because it was already false before the start.
    EXPECT_FALSE(during.StopEnabled || during.SettingsEnabled || during.ScanEnabled ||
                 during.SelectBroadcasterEnabled || during.AboutEnabled);
    Expect(client, "answer top ok");
  });
  EXPECT_EQ(frame_->StartChannelScan(0, 0), 0);
  user.Join();
  // The other five flags must come back as they were, which is true for all of them here.
  MenuFlagSet expected = lvtest::AllFlags(true);
  expected.SignalSourceEnabled = GetParam().signalSourceAllowed;
  EXPECT_EQ(TheMenuEnableState().Save(), expected);
  // A refused start must leave no blinking thread behind, as it would go on changing the tray
  // icon.
  EXPECT_FALSE(Dialog().IconBlinker().Running());
  EXPECT_EQ(TheTrayIcon().CurrentIconId(), kIconReceiverStopped);
}

INSTANTIATE_TEST_SUITE_P(Allowed, RefusedStartTest,
                         testing::Values(RefusedStartCase{"SignalSourceAllowed", true},
                                         RefusedStartCase{"SignalSourceNotAllowed", false}),
                         [](const testing::TestParamInfo<RefusedStartCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ChannelScanDlgTest, AnAutomaticScanNotShownBlinksUntilTheScanEnds) {
  TheMenuEnableState().Restore(lvtest::AllFlags(true));
  // Shows no dialog and so returns at once with the scan running; that is why this test needs no
  // driver thread and talks to the headless client directly.
  EXPECT_EQ(frame_->StartChannelScan(2, 2), 1);
  EXPECT_FALSE(Dialog().HasLiveWindow());
  MenuFlagSet expected = lvtest::AllFlags(true);
  expected.StopEnabled = expected.SettingsEnabled = expected.ScanEnabled =
      expected.SignalSourceEnabled = expected.SelectBroadcasterEnabled = expected.AboutEnabled =
          false;
  EXPECT_EQ(TheMenuEnableState().Save(), expected);
  auto client = HeadlessClient::Connect(platform::ui::ControlSocketPath());
  ASSERT_TRUE(client.has_value());
  // Seeing 175, then 131, then 175 again proves a full blink cycle and not just one change of
  // icon.
  Expect(*client, lvtest::Wait("icon 175"));
  Expect(*client, lvtest::Wait("icon 131"));
  Expect(*client, lvtest::Wait("icon 175"));
  EXPECT_TRUE(Dialog().IconBlinker().Running());
  // Setting this flag is what ends the blinking; nothing else tells the thread that the scan is
  // over.
  TheMenuEnableState().ScanEnabled = true;
  WaitForBlinkingEnd();
  // Read only after the thread has left its loop, because until then the icon may be either of the
  // two. The running icon must be the last one set, whichever phase the blinking was in.
  EXPECT_EQ(TheTrayIcon().CurrentIconId(), kIconReceiverRunning);
  EXPECT_EQ(LastIconId.load(), kIconReceiverRunning);
}

}  // namespace
