// The hidden frame: what creation shows and arms, the timer dispatch, the menu commands with the
// flags they clear or hold, the questions under a menu hold, the tray icon's mouse callbacks and
// the end-of-session messages.
#include "app/main_frame.h"

#include "hub/message_catalogue.h"
#include "platform/ui/application.h"
#include "receiver/receiver_notifications.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"
#include "tests/app/app_fixture.h"

namespace {

using lvtest::AllFlags;
using lvtest::Driver;
using lvtest::Expect;
using lvtest::HeadlessClient;
using lvtest::Line;
using lvtest::RecordingFrame;
using lvtest::StepCall;
using lvtest::TrayTest;
using Steps = std::vector<std::string>;

// Looks the timer up in the backend's own list, under its mutex, and matches both window and id.
// No value means the timer is not armed, which the tests use to see that one was stopped or never
// set.
std::optional<std::uint64_t> TimerPeriod(win::HWND hwnd, win::UINT_PTR id) {
  platform::ui::Core& core = platform::ui::TheCore();
  std::lock_guard lock(core.mutex);
  for (const auto& t : core.timers) {
    if (t.hwnd == hwnd && t.id == id) return t.period_ms;
  }
  return std::nullopt;
}

class FrameTest : public TrayTest {};

// What the registry holds before the frame is created: no value, five seconds, or the largest
// DWORD.
enum class StoredDelay { kNone, kFive, kHuge };

struct DelayCase {
  const char* name;
  StoredDelay stored;
  std::uint64_t period_ms;
};

// For kNone nothing is written and the value stays missing. A failed ASSERT leaves only this
// helper, not the test that called it.
void StoreStartupDelay(StoredDelay stored) {
  CPLRegistryAccess registry;
  win::DWORD value = stored == StoredDelay::kFive ? 5 : 0xFFFFFFFF;
  if (stored == StoredDelay::kFive || stored == StoredDelay::kHuge) {
    ASSERT_TRUE(registry.SetItemRegistry(ConfigItem::StartupDelay, 0, 4, &value));
  }
}

// Writes a window handle as the backend's state lines show it: lower-case hex after 0x, without
// leading zeros, so handle 26 gives "0x1a".
std::string Hex(win::HWND hwnd) {
  char text[32];
  snprintf(text, sizeof text, "0x%lx",
           static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  return text;
}

class StartupDelayTest : public FrameTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(StartupDelayTest, CreationShowsTheStoppedIconAndArmsTheAutomaticStart) {
  // Stored before the frame exists, because the delay is read while it is created.
  StoreStartupDelay(GetParam().stored);
  RecordingFrame& frame = CreateFrame();
  // Comparing the whole list also shows that there is exactly one icon. Its uid 130 is the number
  // the mouse tests send back in wParam.
  EXPECT_EQ(Tray(), (std::vector<std::string>{"tray uid=130 hwnd=" + Hex(frame.m_hWnd) +
                                              " message=1024 icon=129 tip=\"\""}));
  EXPECT_EQ(LastIconId.load(), 129);
  EXPECT_EQ(TimerPeriod(frame.m_hWnd, StartupTimer), GetParam().period_ms);
  EXPECT_TRUE(frame.calls.empty()) << "nothing starts before the timer fires";
  EXPECT_EQ(TheMenuEnableState().Save(), AllFlags(false))
      << "the whole menu is grayed until a start ends";
  EXPECT_FALSE(frame.IsWindowVisible());
  EXPECT_EQ(CMainFrame::Instance(), &frame);
}

// The registry holds seconds and the timer takes milliseconds: 5 gives 5000. A missing value means
// one minute, and 0xFFFFFFFF is cut to a day, 24 * 60 * 60 * 1000 = 86400000, before it could
// overflow the timer's range.
INSTANTIATE_TEST_SUITE_P(
    Delays, StartupDelayTest,
    ::testing::Values(DelayCase{"Missing", StoredDelay::kNone, 60000},
                      DelayCase{"FiveSeconds", StoredDelay::kFive, 5000},
                      DelayCase{"BeyondADayWaitsADay", StoredDelay::kHuge, 86400000u}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.name); });

TEST_F(FrameTest, AStartupTimerThatCannotBeSetStartsTheReceiverDuringCreation) {
  // Makes the next SetTimer call fail, so it must be asked for before the frame is created.
  // Without this fallback a receiver whose timer failed would never start by itself.
  platform::ui::InjectFailures("SetTimer", 1);
  RecordingFrame& frame = CreateFrame();
  EXPECT_EQ(frame.Steps(), (Steps{"StartReceiver(1)"}));
  EXPECT_EQ(TimerPeriod(frame.m_hWnd, StartupTimer), std::nullopt);
}

struct TimerCase {
  win::UINT_PTR id;
  Steps steps;
};

class TimerDispatchTest : public FrameTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerDispatchTest, EachTimerRunsItsStep) {
  RecordingFrame& frame = CreateFrame();
  // Sent directly, so the handler runs whether or not the timer is armed. That is why the start-up
  // case records two starts although its timer is gone after the first message.
  frame.SendMessage(win::WM_TIMER, GetParam().id, 0);
  frame.SendMessage(win::WM_TIMER, GetParam().id, 0);
  EXPECT_EQ(frame.Steps(), GetParam().steps);
  // Windows timers repeat until they are killed, so the handler has to stop this one itself.
  if (GetParam().id == StartupTimer) {
    EXPECT_EQ(TimerPeriod(frame.m_hWnd, StartupTimer), std::nullopt)
        << "the start-up timer fires once";
  }
}

// Id 7 belongs to none of the frame's timers and must run no step.
INSTANTIATE_TEST_SUITE_P(
    Ids, TimerDispatchTest,
    ::testing::Values(TimerCase{StartupTimer, {"StartReceiver(1)", "StartReceiver(1)"}},
                      TimerCase{ReinitTimer, {"OnReinitTimer", "OnReinitTimer"}},
                      TimerCase{RetryTimer, {"OnRetryTimer", "OnRetryTimer"}}, TimerCase{7, {}}),
    [](const ::testing::TestParamInfo<TimerCase>& info) -> std::string {
      if (info.param.id == StartupTimer) return "Startup";
      if (info.param.id == ReinitTimer) return "Reinit";
      if (info.param.id == RetryTimer) return "Retry";
      return "Unknown" + std::to_string(info.param.id);
    });

// A command or message, the flags before it, what its step found, and what is left afterwards.
struct CommandCase {
  const char* name;
  win::UINT message;
  win::WPARAM wParam;
  MenuFlagSet before;
  // The last step recorded; a command may run others before it.
  std::string step;
  // The flags at the moment the step ran. If after differs from this, the frame itself put flags
  // back once the step returned.
  MenuFlagSet during;
  MenuFlagSet after;
};

// The menu of a running receiver: everything but Start.
MenuFlagSet Running() {
  MenuFlagSet s = AllFlags(true);
  s.StartEnabled = false;
  return s;
}
// The menu of a stopped receiver: only Start, the broadcaster choice and About are set here.
MenuFlagSet Stopped() {
  MenuFlagSet s;
  s.StartEnabled = s.SelectBroadcasterEnabled = s.AboutEnabled = true;
  return s;
}
// Takes the set by value and clears the flags named by member pointers, so the caller's set keeps
// its own. Without(Stopped(), ...) with the three flags that Stopped sets gives a set with none of
// them left.
MenuFlagSet Without(MenuFlagSet s, std::initializer_list<bool MenuFlagSet::*> cleared) {
  for (auto flag : cleared) s.*flag = false;
  return s;
}

// Of the nine flags that Running sets, this leaves Upgrade, Statistics and QualityMeter.
const MenuFlagSet kRunningSettings =
    Without(Running(), {&MenuFlagSet::StopEnabled, &MenuFlagSet::SettingsEnabled,
                        &MenuFlagSet::ScanEnabled, &MenuFlagSet::SignalSourceEnabled,
                        &MenuFlagSet::SelectBroadcasterEnabled, &MenuFlagSet::AboutEnabled});
const MenuFlagSet kRunningStatistics =
    Without(Running(), {&MenuFlagSet::StatisticsEnabled, &MenuFlagSet::StopEnabled});
// Clears the same flags as the settings dialog and the quality meter as well, so only Upgrade and
// Statistics stay enabled.
const MenuFlagSet kRunningSelect = Without(
    Running(), {&MenuFlagSet::StopEnabled, &MenuFlagSet::SettingsEnabled, &MenuFlagSet::ScanEnabled,
                &MenuFlagSet::SignalSourceEnabled, &MenuFlagSet::SelectBroadcasterEnabled,
                &MenuFlagSet::QualityMeterEnabled, &MenuFlagSet::AboutEnabled});
const MenuFlagSet kStoppedSelect =
    Without(Stopped(), {&MenuFlagSet::StartEnabled, &MenuFlagSet::SelectBroadcasterEnabled,
                        &MenuFlagSet::AboutEnabled});

class CommandTest : public FrameTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, TheCommandClearsItsFlagsAndRunsItsStep) {
  const CommandCase& c = GetParam();
  RecordingFrame& frame = CreateFrame();
  // Set after creation, so that the command starts from exactly these flags whatever creation did
  // to them.
  TheMenuEnableState().Restore(c.before);
  frame.SendMessage(c.message, c.wParam, 0);
  // Only the last step is compared, because Start records StopForRestart(0) before
  // StartReceiver(1). ASSERT ends the test when nothing was recorded, so that calls.back() below
  // is not reached on an empty list.
  ASSERT_EQ(frame.Steps().empty() ? "" : frame.Steps().back(), c.step);
  EXPECT_EQ(frame.calls.back().flags, c.during);
  EXPECT_EQ(TheMenuEnableState().Save(), c.after);
}

// About is the one row where during and after differ: it grays the whole menu and then restores
// it. The settings, statistics and broadcaster commands leave their flags cleared when the
// recorded step returns. WM_SELECT_BROADCASTER must act like the menu command in both states, and
// WM_START_CHANNEL_SCAN must hand its wParam on, hence "StartChannelScan(1,0)".
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTest,
    ::testing::Values(CommandCase{"Settings", win::WM_COMMAND, ID_TRAY_SETTINGS, Running(),
                                  "RunSettingsDialog", kRunningSettings, kRunningSettings},
                      CommandCase{"Statistics", win::WM_COMMAND, ID_TRAY_STATISTICS, Running(),
                                  "RunStatisticsDialog", kRunningStatistics, kRunningStatistics},
                      CommandCase{"SelectWhileRunning", win::WM_COMMAND, ID_TRAY_SELECT_BROADCASTER,
                                  Running(), "RunSelectBroadcasterDialog", kRunningSelect,
                                  kRunningSelect},
                      CommandCase{"SelectWhileStopped", win::WM_COMMAND, ID_TRAY_SELECT_BROADCASTER,
                                  Stopped(), "RunSelectBroadcasterDialog", kStoppedSelect,
                                  kStoppedSelect},
                      CommandCase{"SelectMessageWhileRunning", WM_SELECT_BROADCASTER, 0, Running(),
                                  "RunSelectBroadcasterDialog", kRunningSelect, kRunningSelect},
                      CommandCase{"SelectMessageWhileStopped", WM_SELECT_BROADCASTER, 0, Stopped(),
                                  "RunSelectBroadcasterDialog", kStoppedSelect, kStoppedSelect},
                      CommandCase{"AboutHoldsTheMenu", win::WM_COMMAND, ID_TRAY_ABOUT, Running(),
                                  "RunAboutDialog", AllFlags(false), Running()},
                      CommandCase{"Start", win::WM_COMMAND, ID_TRAY_START, Stopped(),
                                  "StartReceiver(1)", Stopped(), Stopped()},
                      CommandCase{"Upgrade", win::WM_COMMAND, ID_TRAY_UPGRADE, Running(),
                                  "RunUpgrade", Running(), Running()},
                      CommandCase{"QualityMeter", win::WM_COMMAND, ID_TRAY_QUALITY_METER, Running(),
                                  "RunQualityMeter", Running(), Running()},
                      CommandCase{"SignalSource", win::WM_COMMAND, ID_TRAY_SIGNAL_SOURCE, Running(),
                                  "RunSignalSource", Running(), Running()},
                      CommandCase{"StopQuietly", WM_STOP_RECEIVER_QUIET, 0, Running(),
                                  "StopReceiver(0)", Running(), Running()},
                      CommandCase{"ScanFromTheReceiver", WM_START_CHANNEL_SCAN, 1, Running(),
                                  "StartChannelScan(1,0)", Running(), Running()},
                      CommandCase{"DoubleClickProgram", WM_RUN_DBLCLICK_PROGRAM, 0, Running(),
                                  "RunDoubleClickProgram", Running(), Running()},
                      CommandCase{"CheckUpgrade", WM_CHECK_UPGRADE, 0, Stopped(), "CheckUpgrade",
                                  Stopped(), Stopped()}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST_F(FrameTest, StartCancelsAPendingRestartFirst) {
  RecordingFrame& frame = CreateFrame();
  frame.SendMessage(win::WM_COMMAND, ID_TRAY_START, 0);
  // Order matters: a restart still pending when the receiver starts could otherwise act on the
  // receiver just started.
  EXPECT_EQ(frame.Steps(), (Steps{"StopForRestart(0)", "StartReceiver(1)"}));
}

// A scan's request for the broadcaster choice, taken while the end of the session waits for the
// notifications, opens no dialog: nobody is there to choose.
TEST_F(FrameTest, TheChoiceAScanAskedForIsNotOfferedWhileTheNotificationsEnd) {
  RecordingFrame& frame = CreateFrame();
  TheMenuEnableState().Restore(Running());
  NotificationsEnding = true;
  frame.SendMessage(WM_SELECT_BROADCASTER, 0, 0);
  // Put back by hand because the fixture's SetUp does not reset it, and later tests may run in the
  // same process.
  NotificationsEnding = false;
  EXPECT_EQ(frame.Steps(), Steps{});
  EXPECT_EQ(TheMenuEnableState().Save(), Running());
}

TEST_F(FrameTest, EachItemIsEnabledExactlyWhenItsFlagIs) {
  RecordingFrame& frame = CreateFrame();
  for (win::UINT id : kMenuCommandIds) {
    for (bool on : {true, false}) {
      // The other flags get the opposite value, so an item tied to the wrong flag fails in both
      // rounds. With flags all alike, such a mix-up would pass.
      TheMenuEnableState().Restore(AllFlags(!on));
      *TheMenuEnableState().FlagOf(id) = on;
      win::CCmdUI state;
      state.m_nID = id;
      ASSERT_TRUE(frame.UpdateCommandState(&state));
      EXPECT_EQ(state.enabled(), on) << id;
      EXPECT_FALSE(state.checked());
    }
  }
}

// The two questions under a menu hold: while the box is open a popup shows every item grayed; the
// answer decides what runs, and the flags come back exactly as they were.
struct QuestionCase {
  const char* name;
  win::UINT command;
  // The button the driver presses, put at the end of the client command: "answer top yes".
  const char* answer;
  Steps steps;
  // Text that must follow the buttons in the box's state line: the caption and, in the Yes cases,
  // the start of the question.
  const char* box;
};

class QuestionTest : public FrameTest, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(QuestionTest, TheQuestionHoldsTheMenu) {
  const QuestionCase& c = GetParam();
  RecordingFrame& frame = CreateFrame();
  MenuFlagSet running = Running();
  // Makes the set differ from the usual running menu, so the final check fails if the hold ends by
  // setting a standard set instead of the saved one.
  running.UpgradeEnabled = false;
  TheMenuEnableState().Restore(running);
  std::string frameHandle = Hex(frame.m_hWnd);
  // The SendMessage below does not return until the question is answered, so the driver has to be
  // at work before it. It waits for the box, opens the tray popup over it, checks the items and
  // then answers.
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait box");
    std::string box = Line(Expect(client, "boxes"), "box ");
    EXPECT_NE(box.find("owner=" + frameHandle + " type=0x1034 buttons=yes,no " + c.box),
              std::string::npos)
        << box;
    Expect(client, "rclick 130");
    Expect(client, "wait menu");
    auto menu = Expect(client, "menu");
    auto items = HeadlessClient::Lines(menu, "item ");
    // One item for each flag in MenuFlagSet; the count keeps the loop below from passing on an
    // empty menu.
    EXPECT_EQ(items.size(), 10u);
    for (const std::string& item : items)
      EXPECT_NE(item.find(" grayed "), std::string::npos) << item;
    // The popup is closed and seen to be gone before the box is answered, so the answer does not
    // arrive while the menu is still open.
    Expect(client, "dismiss");
    Expect(client, "wait nomenu");
    Expect(client, std::string("answer top ") + c.answer);
  });
  frame.SendMessage(win::WM_COMMAND, c.command, 0);
  driver.Join();
  Steps steps = frame.Steps();
  // Guards front() and begin() + 1 below, which need at least one step.
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), "CheckUpgrade") << "the popup asked for the upgrade check";
  // Drops the popup's own CheckUpgrade. For StopYes the recorded steps are CheckUpgrade,
  // StopForRestart(0) and StopReceiver(1), and the last two are compared.
  EXPECT_EQ(Steps(steps.begin() + 1, steps.end()), c.steps);
  EXPECT_EQ(TheMenuEnableState().Save(), running);
  // After No there is no work whose flags could be looked at.
  if (c.steps.empty()) return;
  const StepCall& work = frame.calls.back();
  EXPECT_EQ(work.flags, running) << "the flags are back before the work runs";
  if (c.command == ID_TRAY_STOP) {
    // Index 1 is StopForRestart, right after the popup's CheckUpgrade. It runs before the hold is
    // released, while StopReceiver runs after.
    EXPECT_EQ(frame.calls[1].flags, AllFlags(false))
        << "a pending restart is cancelled under the hold";
  }
  // SetUp cleared it, so only a scan that was agreed to can have set it.
  EXPECT_EQ(ShowScanProgress.load(), c.command == ID_TRAY_SCAN_CHANNELS);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, QuestionTest,
    ::testing::Values(
        QuestionCase{
            "StopYes",
            ID_TRAY_STOP,
            "yes",
            {"StopForRestart(0)", "StopReceiver(1)"},
            "caption=\"Stop Lumivox Receiver Confirmation\" text=\"You have chosen to stop"},
        QuestionCase{
            "StopNo", ID_TRAY_STOP, "no", {}, "caption=\"Stop Lumivox Receiver Confirmation\""},
        QuestionCase{"ScanYes",
                     ID_TRAY_SCAN_CHANNELS,
                     "yes",
                     {"StartChannelScan(0,0)"},
                     "caption=\"Lumivox Channel Scan Confirmation\" text=\"You are about to "
                     "perform a channel scan."},
        QuestionCase{"ScanNo",
                     ID_TRAY_SCAN_CHANNELS,
                     "no",
                     {},
                     "caption=\"Lumivox Channel Scan Confirmation\""}),
    [](const ::testing::TestParamInfo<QuestionCase>& info) {
      return std::string(info.param.name);
    });

// A question whose box cannot be shown (MessageBoxA gives 0) is answered neither Yes nor No: the
// work does not run, and the flags come back as they were.
class FailedQuestionTest : public FrameTest, public ::testing::WithParamInterface<win::UINT> {};

TEST_P(FailedQuestionTest, ABoxThatFailsIsNotAYes) {
  RecordingFrame& frame = CreateFrame();
  TheMenuEnableState().Restore(Running());
  // Fails only the next MessageBoxA call, the one made by the command below.
  platform::ui::InjectFailures("MessageBoxA", 1);
  frame.SendMessage(win::WM_COMMAND, GetParam(), 0);
  // No step at all, so a pending restart is not cancelled either when the Stop question fails.
  EXPECT_EQ(frame.Steps(), Steps{});
  EXPECT_EQ(TheMenuEnableState().Save(), Running());
  EXPECT_FALSE(ShowScanProgress.load());
}

INSTANTIATE_TEST_SUITE_P(Questions, FailedQuestionTest,
                         ::testing::Values(ID_TRAY_STOP, ID_TRAY_SCAN_CHANNELS),
                         [](const ::testing::TestParamInfo<win::UINT>& info) {
                           return std::string(info.param == ID_TRAY_STOP ? "Stop" : "ScanChannels");
                         });

// The upgrade check runs before the popup is built: what it enables is in the menu that opens.
class AnnouncingFrame : public RecordingFrame {
 public:
  void CheckUpgrade() override {
    RecordingFrame::CheckUpgrade();
    // Set after the base class has recorded the call, so the log still shows the flags as the
    // check found them.
    TheMenuEnableState().UpgradeEnabled = true;
  }
};

TEST_F(FrameTest, TheUpgradeCheckComesBeforeThePopupOpens) {
  // Made here because CreateFrame builds a plain RecordingFrame. As a local it is destroyed before
  // TearDown removes the module.
  AnnouncingFrame frame;
  ASSERT_TRUE(frame.LoadFrame(IDR_MAINFRAME));
  std::string upgrade_item;
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait menu");
    // The space after the number keeps the search from matching a longer id that begins with the
    // same digits.
    upgrade_item = Line(Expect(client, "menu"), "item 32779 ");
    Expect(client, "dismiss");
  });
  // wParam carries the icon's uid and lParam the mouse message. The call returns once the driver
  // has dismissed the popup, and upgrade_item may be read only after Join.
  EXPECT_EQ(frame.SendMessage(WM_TRAY_NOTIFY, 130, win::WM_RBUTTONDOWN), 1);
  driver.Join();
  EXPECT_EQ(upgrade_item, "item 32779 enabled \"Upgrade Lumivox Receiver\"");
}

// The icon's mouse callbacks: only a right button down opens the menu (at the cursor), only a left
// double click asks for the double-click program.
struct MouseCase {
  const char* name;
  win::UINT mouse;
  Steps steps;
};

class TrayMouseTest : public FrameTest, public ::testing::WithParamInterface<MouseCase> {};

TEST_P(TrayMouseTest, OnlyTheRightMessagesDoSomething) {
  RecordingFrame& frame = CreateFrame();
  // A driver is made only for the message that opens a menu; with the others it would wait for a
  // popup that does not come.
  bool opens_menu = GetParam().mouse == win::WM_RBUTTONDOWN;
  win::POINT cursor{};
  win::GetCursorPos(&cursor);
  // The menu's state line gives its position in this form, so the text can be searched for as it
  // is.
  std::string at = "at=" + std::to_string(cursor.x) + "," + std::to_string(cursor.y);
  std::unique_ptr<Driver> driver;
  if (opens_menu) {
    driver = std::make_unique<Driver>([&](HeadlessClient& client) {
      Expect(client, "wait menu");
      std::string menu = Line(Expect(client, "menu"), "menu ");
      EXPECT_NE(menu.find(at), std::string::npos) << menu;
      Expect(client, "dismiss");
    });
  }
  // The answer is 1 for the ignored messages too; 0 is what a failed menu load gives.
  EXPECT_EQ(frame.SendMessage(WM_TRAY_NOTIFY, 130, GetParam().mouse), 1);
  if (driver) driver->Join();
  EXPECT_EQ(frame.Steps(), GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, TrayMouseTest,
    ::testing::Values(
        MouseCase{"RightDown", win::WM_RBUTTONDOWN, {"CheckUpgrade"}},
        MouseCase{"LeftDoubleClick", win::WM_LBUTTONDBLCLK, {"RunDoubleClickProgram"}},
        MouseCase{"RightUp", win::WM_RBUTTONUP, {}}, MouseCase{"LeftDown", win::WM_LBUTTONDOWN, {}},
        MouseCase{"LeftUp", win::WM_LBUTTONUP, {}}, MouseCase{"Move", win::WM_MOUSEMOVE, {}},
        MouseCase{"Middle", win::WM_MBUTTONDOWN, {}}),
    [](const ::testing::TestParamInfo<MouseCase>& info) { return std::string(info.param.name); });

// The empty log shows that the menu is loaded before the upgrade check: when loading fails,
// CheckUpgrade is not reached.
TEST_F(FrameTest, AMenuThatCannotBeLoadedDoesNothing) {
  RecordingFrame& frame = CreateFrame();
  platform::ui::InjectFailures("LoadMenuA", 1);
  EXPECT_EQ(frame.SendMessage(WM_TRAY_NOTIFY, 130, win::WM_RBUTTONDOWN), 0);
  EXPECT_TRUE(frame.calls.empty());
}

// Counts the runs of the exit step and still passes each on to CWinApp, whose result it returns.
class CountingApp : public win::CWinApp {
 public:
  int exits = 0;
  int ExitInstance() override {
    ++exits;
    return CWinApp::ExitInstance();
  }
};

struct EndSessionCase {
  const char* name;
  win::WPARAM wParam;
  win::LPARAM lParam;
  bool icon_stays;
  // How often ExitInstance must have run by the end.
  int exit_steps;
};

class EndSessionTest : public FrameTest, public ::testing::WithParamInterface<EndSessionCase> {};

TEST_P(EndSessionTest, TheSessionMayEndAndOnlyAnEndingSessionRunsTheExitStep) {
  // The frame is not handed this object: constructing it is enough for the end-of-session handler
  // to reach it.
  CountingApp app;
  RecordingFrame& frame = CreateFrame();
  // The recording frame answers TRUE to the query, so this checks that the answer comes back
  // unchanged as the message's result.
  EXPECT_EQ(frame.SendMessage(win::WM_QUERYENDSESSION, 0, GetParam().lParam), win::TRUE);
  frame.SendMessage(win::WM_ENDSESSION, GetParam().wParam, GetParam().lParam);
  EXPECT_EQ(Tray().size(), GetParam().icon_stays ? 1u : 0u);
  // The stored icon id must follow the icon itself: 129 while it is shown, 0 once it is removed.
  EXPECT_EQ(LastIconId.load(), GetParam().icon_stays ? 129 : 0);
  EXPECT_EQ(app.exits, GetParam().exit_steps);
}

// wParam of WM_ENDSESSION says whether the session really ends. Shutdown (TRUE, 0) removes the
// icon and runs the exit step once; a cancelled one (FALSE) changes nothing. LogOff also has TRUE,
// but its ENDSESSION_LOGOFF flag keeps the icon and skips the exit step.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EndSessionTest,
    ::testing::Values(EndSessionCase{"Shutdown", win::TRUE, 0, false, 1},
                      EndSessionCase{"ShutdownCancelled", win::FALSE, 0, true, 0},
                      EndSessionCase{"LogOff", win::TRUE, win::ENDSESSION_LOGOFF, true, 0}),
    [](const ::testing::TestParamInfo<EndSessionCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(FrameTest, ClosingTheFrameEndsTheMessageLoop) {
  CountingApp app;
  RecordingFrame& frame = CreateFrame();
  // Marks the frame as the application's main window, the one whose closing is meant to end the
  // loop.
  app.m_pMainWnd = &frame;
  // Posted and not sent, so that the close is handled inside the loop started next. If closing did
  // not end that loop, this test would hang instead of failing.
  frame.PostMessage(win::WM_CLOSE);
  win::RunMessageLoop();
  EXPECT_FALSE(win::IsWindow(frame.m_hWnd));
}

}  // namespace
