// Message boxes by type word, the tray icon's records and mouse callbacks, popup menus from
// resources with their command-enable requests, the wait cursor.
#include <string.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/ui/application.h"
#include "platform/ui/message_wait.h"
#include "platform/ui/shell.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/headless_fixture.h"

namespace {

using namespace win;
using lvtest::Driver;
using lvtest::Expect;
using lvtest::HeadlessClient;
using lvtest::Line;

// The tests here play both sides of a shell conversation: the test body calls the Win32-style
// functions, while a client on the control socket reports what is shown and acts as the user.
// Where a call or the message loop blocks, a Driver is set up first, and its callback runs
// alongside to answer. Tests without such a block use a client directly. Results go into plain
// variables or frame fields and are checked once the loop has returned and, where there is a
// notifier thread, it has been joined.
constexpr UINT kTrayNotify = WM_USER;

// The shell's icons belong to the process, not to a test: each test starts with none, also when
// the whole binary runs in one process.
class ShellTest : public lvtest::HeadlessTest {
 protected:
  // Works in two passes: the keys are copied out under the core's mutex, and the icons are deleted
  // once it is released. Deleting inside the first loop would change the map under its own
  // iteration and call the shell with the mutex held.
  void SetUp() override {
    HeadlessTest::SetUp();
    std::vector<std::pair<HWND, UINT>> icons;
    {
      platform::ui::Core& core = platform::ui::TheCore();
      std::lock_guard lock(core.mutex);
      for (const auto& [key, record] : core.tray) icons.push_back(key);
    }
    for (const auto& [hwnd, uid] : icons) {
      NOTIFYICONDATAA data{};
      data.cbSize = sizeof data;
      data.hWnd = hwnd;
      data.uID = uid;
      Shell_NotifyIconA(NIM_DELETE, &data);
    }
  }
};

// One message box and one way to answer it. The buttons are a comma-separated list in the order
// the box reports them; the answer is either a button's word or a key ("esc", "enter"), so the
// result also pins down which button a key stands for.
struct BoxCase {
  UINT type;
  const char* buttons;
  const char* answer;
  int result;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const BoxCase& c, std::ostream* out) {
  *out << std::hex << c.type << " " << c.answer;
}

class MessageBoxTest : public ShellTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxTest, ShowsTheTypesButtonsAndReturnsTheAnswer) {
  const BoxCase c = GetParam();
  CFrameWnd frame;
  ASSERT_TRUE(frame.Create(nullptr, "owner"));
  // Must be in place before MessageBoxA, which does not return until somebody answers the box.
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait box");
    std::string box = Line(Expect(client, "boxes"), "box ");
    char type[16];
    snprintf(type, sizeof type, "type=0x%X ", c.type);
    EXPECT_NE(box.find(type), std::string::npos) << box;
    // The trailing space ends the list: "buttons=ok " does not match a box that reports
    // "buttons=ok,cancel ".
    EXPECT_NE(box.find(std::string("buttons=") + c.buttons + " "), std::string::npos) << box;
    // The box's line break is expected as a backslash and an n, which keeps the description of the
    // box on one line.
    EXPECT_NE(box.find("caption=\"Caption\" text=\"Line one\\nLine two\""), std::string::npos)
        << box;
    Expect(client, std::string("answer top ") + c.answer);
  });
  EXPECT_EQ(MessageBoxA(frame.m_hWnd, "Line one\nLine two", "Caption", c.type), c.result);
}

// In these cases the last hex digit of the type goes with the buttons: 0x1031 ends in 1 and shows
// ok and cancel, 0x1034 ends in 4 and shows yes and no. Esc gives IDOK on a box with OK alone, but
// IDCANCEL where there is a Cancel button.
INSTANTIATE_TEST_SUITE_P(
    Types, MessageBoxTest,
    ::testing::Values(BoxCase{0x1000, "ok", "ok", IDOK}, BoxCase{0x1000, "ok", "esc", IDOK},
                      BoxCase{0x1010, "ok", "enter", IDOK}, BoxCase{0x1014, "yes,no", "no", IDNO},
                      BoxCase{0x1030, "ok", "ok", IDOK},
                      BoxCase{0x1031, "ok,cancel", "esc", IDCANCEL},
                      BoxCase{0x1031, "ok,cancel", "ok", IDOK},
                      BoxCase{0x1034, "yes,no", "yes", IDYES}, BoxCase{0x41010, "ok", "ok", IDOK},
                      BoxCase{0x41030, "ok", "ok", IDOK},
                      BoxCase{0x1012, "abort,retry,ignore", "ignore", IDIGNORE},
                      BoxCase{0x1013, "yes,no,cancel", "esc", IDCANCEL},
                      BoxCase{0x1015, "retry,cancel", "retry", IDRETRY}),
    [](const ::testing::TestParamInfo<BoxCase>& info) {
      // Names within a suite must be unique, and some types occur twice, so the answer is part of
      // the name: 0x1031 with esc becomes "Type1031_esc".
      char name[48];
      snprintf(name, sizeof name, "Type%X_%s", info.param.type, info.param.answer);
      return std::string(name);
    });

TEST_F(ShellTest, ABoxThatCannotBeShownReturnsZero) {
  struct Case {
    HWND owner;
    UINT type;
    bool inject;
    DWORD error;
  };
  HWND not_a_window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x4242));
  // No driver runs in this test, so a box that did open would block the call with nobody to
  // answer. The last case has a valid type and no owner, so only the injected failure can make it
  // return zero.
  for (Case c : {Case{nullptr, 0x1007, false, ERROR_INVALID_PARAMETER},
                 Case{nullptr, 0x1050, false, ERROR_INVALID_PARAMETER},
                 Case{not_a_window, 0x1010, false, ERROR_INVALID_WINDOW_HANDLE},
                 Case{nullptr, 0x1010, true, ERROR_NOT_ENOUGH_MEMORY}}) {
    if (c.inject) platform::ui::InjectFailures("MessageBoxA", 1);
    // Cleared for each case, because the first two expect the same error and the second could
    // otherwise pass on what the first left behind.
    SetLastError(0);
    EXPECT_EQ(MessageBoxA(c.owner, "text", "caption", c.type), 0) << std::hex << c.type;
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(ShellTest, ABoxFromAnotherThreadWaitsThereWhileTheLoopRuns) {
  CFrameWnd frame;
  ASSERT_TRUE(frame.Create(nullptr, "owner"));
  int answer = 0;
  // The box blocks this thread alone. The test relies on PostQuitMessage from here ending the loop
  // that runs in the test body, so the loop lasts until the box is answered.
  std::thread notifier([&] {
    answer = MessageBoxA(nullptr, "FINAL WARNING!", "Stop Reception", 0x41030);
    PostQuitMessage(0);
  });
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait box");
    // A refused answer must leave the box open, since the next line answers the same box.
    EXPECT_FALSE(client.Send("answer top yes").ok) << "an OK box has no Yes";
    Expect(client, "answer top ok");
  });
  RunMessageLoop();
  // The join comes before the read of the answer, which is a plain int written by the other
  // thread.
  notifier.join();
  EXPECT_EQ(answer, IDOK);
}

// While nobody is there to answer, the boxes of other threads close with their most cautious
// button: the one open then and one shown meanwhile. Once that is over, a box waits for its answer
// again.
TEST_F(ShellTest, BoxesOfOtherThreadsCloseUnansweredWhileNobodyIsThereToAnswer) {
  CFrameWnd frame;
  ASSERT_TRUE(frame.Create(nullptr, "owner"));
  std::vector<int> answers;
  // The first promise reports that both early boxes have closed; the second holds back the third
  // box until the unanswered period has ended.
  std::promise<void> meanwhile_shown, over;
  std::thread notifier([&] {
    answers.push_back(MessageBoxA(nullptr, "open", "Scan Channel Finish", MB_YESNO));
    answers.push_back(MessageBoxA(nullptr, "meanwhile", "Stop Reception", MB_OKCANCEL));
    meanwhile_shown.set_value();
    over.get_future().wait();
    answers.push_back(MessageBoxA(nullptr, "after", "Resumed Reception", MB_OKCANCEL));
    PostQuitMessage(0);
  });
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait box");
    std::future<void> shown = meanwhile_shown.get_future();
    {
      // The first box is already open when this object is made, and the second opens during its
      // lifetime, so both ways of closing are covered. The inner braces end the period before the
      // third box is allowed.
      const platform::ui::OtherThreadsBoxesUnanswered unanswered;
      if (shown.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the boxes kept waiting for an answer";
        // Answered as they would have closed, so that the test ends.
        Expect(client, "answer top no");
        Expect(client, "wait box");
        Expect(client, "answer top cancel");
        shown.wait();
      }
    }
    // Set only after the guard is gone; otherwise the third box could open while boxes still close
    // by themselves.
    over.set_value();
    Expect(client, "wait box");
    EXPECT_NE(Line(Expect(client, "boxes"), "box ").find("caption=\"Resumed Reception\""),
              std::string::npos);
    Expect(client, "answer top ok");
  });
  RunMessageLoop();
  notifier.join();
  // The cautious button is No for MB_YESNO and Cancel for MB_OKCANCEL; the final IDOK can only
  // come from the driver's answer.
  EXPECT_EQ(answers, (std::vector<int>{IDNO, IDCANCEL, IDOK}));
}

// A frame with a tray icon, recording the icon's mouse callbacks and the menu commands.
class TrayFrame : public CFrameWnd {
 public:
  // The gaps matter to the menu test: 32776 has no handler at all and is shown grayed, while 32779
  // has only an enable handler, which alone decides its state.
  TrayFrame() {
    Messages()
        .On(kTrayNotify, this, &TrayFrame::OnTray)
        .Command(32773, this, &TrayFrame::OnStart)
        .Command(32774, this, &TrayFrame::OnStop)
        .CommandEnable(32773, this, &TrayFrame::EnableStart)
        .CommandEnable(32774, this, &TrayFrame::EnableStop)
        .CommandEnable(32779, this, &TrayFrame::EnableUpgrade);
  }
  // In order of arrival, as pairs of the icon's uID and the mouse message.
  std::vector<std::pair<WPARAM, LPARAM>> callbacks;
  std::vector<UINT> commands;
  bool start_enabled = true;
  bool upgrade_enabled = false;
  bool open_menu_on_right_button = false;
  BOOL track_result = FALSE;

  LRESULT OnTray(WPARAM w, LPARAM l) {
    callbacks.push_back({w, l});
    // Only the press opens the menu; the release that follows it is just recorded.
    if (open_menu_on_right_button && l == WM_RBUTTONDOWN) {
      CMenu menu;
      EXPECT_TRUE(menu.LoadMenu(130));
      POINT at;
      GetCursorPos(&at);
      // The call returns once the menu has closed, so the local CMenu outlives its display. Each
      // opening overwrites the result.
      track_result = menu.GetSubMenu(0)->TrackPopupMenu(0, at.x, at.y, this);
      // The customary close of a notification icon's menu on Windows: a message that does nothing,
      // posted to the owner after tracking.
      PostMessage(WM_NULL);
    }
    return 1;
  }
  void OnStart() { commands.push_back(32773); }
  void OnStop() { commands.push_back(32774); }
  void EnableStart(CCmdUI* ui) { ui->Enable(start_enabled); }
  void EnableStop(CCmdUI* ui) { ui->Enable(!start_enabled); }
  void EnableUpgrade(CCmdUI* ui) { ui->Enable(upgrade_enabled); }
};

// Builds the record in its V1 size with the fixed uID 130. An icon_id of 0 gives a null icon, as
// the delete steps use.
NOTIFYICONDATAA Record(HWND hwnd, UINT flags, UINT icon_id, const char* tip) {
  NOTIFYICONDATAA data{};
  data.cbSize = NOTIFYICONDATAA_V1_SIZE;
  data.hWnd = hwnd;
  data.uID = 130;
  data.uFlags = flags;
  data.uCallbackMessage = kTrayNotify;
  data.hIcon =
      icon_id != 0 ? LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(icon_id)) : nullptr;
  // Copies at most one byte less than the field holds, so the zeroed last byte still terminates a
  // long tip.
  strncpy(data.szTip, tip, sizeof data.szTip - 1);
  return data;
}

TEST_F(ShellTest, TheTrayRecordFollowsAddModifyDeleteRules) {
  TrayFrame frame;
  ASSERT_TRUE(frame.Create(nullptr, "tray"));
  auto client = HeadlessClient::Connect(platform::ui::ControlSocketPath());
  ASSERT_TRUE(client);
  auto tray = [&] { return Line(client->Send("tray"), "tray "); };
  struct Step {
    DWORD message;
    UINT flags;
    UINT icon;
    const char* tip;
    BOOL result;
    const char* shown;  // the tray line afterwards ("" = no icon)
  };
  // The steps build on each other. A second add fails and changes nothing, and a modify touches
  // only the flagged fields: the last one lacks NIF_TIP, so its empty tip leaves the earlier text.
  // The message 1024 is kTrayNotify.
  const Step steps[] = {
      {NIM_MODIFY, NIF_ICON, 131, "", FALSE, ""},
      {NIM_DELETE, 0, 0, "", FALSE, ""},
      {NIM_ADD, NIF_ICON | NIF_MESSAGE, 129, "", TRUE, "message=1024 icon=129 tip=\"\""},
      {NIM_ADD, NIF_ICON | NIF_MESSAGE, 129, "", FALSE, "message=1024 icon=129 tip=\"\""},
      {NIM_MODIFY, NIF_ICON | NIF_TIP | NIF_MESSAGE, 131, "Lumivox Receiver Settings", TRUE,
       "message=1024 icon=131 tip=\"Lumivox Receiver Settings\""},
      {NIM_MODIFY, NIF_ICON | NIF_MESSAGE, 129, "", TRUE,
       "message=1024 icon=129 tip=\"Lumivox Receiver Settings\""},
      {NIM_DELETE, 0, 0, "", TRUE, ""},
  };
  for (const Step& s : steps) {
    NOTIFYICONDATAA data = Record(frame.m_hWnd, s.flags, s.icon, s.tip);
    EXPECT_EQ(Shell_NotifyIconA(s.message, &data), s.result) << s.message << " " << s.icon;
    std::string line = tray();
    // Needs its own comparison, because searching for an empty string succeeds in any line.
    if (s.shown[0] == '\0') {
      EXPECT_EQ(line, "");
    } else {
      EXPECT_NE(line.find(s.shown), std::string::npos) << line;
    }
  }
  NOTIFYICONDATAA wrong = Record(frame.m_hWnd, NIF_ICON, 129, "");
  wrong.cbSize = 64;
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &wrong));
  NOTIFYICONDATAA data = Record(frame.m_hWnd, NIF_ICON, 129, "");
  platform::ui::InjectFailures("Shell_NotifyIconA", 1);
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data)) << "the shell may refuse a call";
  EXPECT_EQ(tray(), "");
  // The same record is accepted now, so the refusal before it came from the injected failure,
  // which is used up.
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
}

TEST_F(ShellTest, MouseEventsOnTheIconReachTheWindowAsItsCallbackMessage) {
  TrayFrame frame;
  ASSERT_TRUE(frame.Create(nullptr, "tray"));
  NOTIFYICONDATAA data = Record(frame.m_hWnd, NIF_ICON | NIF_MESSAGE, 129, "");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "click");
    Expect(client, "dblclick");
    Expect(client, "rclick");
    Expect(client, "mouse 0x200");
    PostQuitMessage(0);
  });
  RunMessageLoop();
  std::vector<std::pair<WPARAM, LPARAM>> expected;
  // The clicks unfold to nine messages: two for the click, four for the double click (down, up,
  // double click, up), two for the right click, and the move sent as 0x200.
  for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK,
                 WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MOUSEMOVE}) {
    expected.push_back({130, static_cast<LPARAM>(m)});
  }
  EXPECT_EQ(frame.callbacks, expected);
}

TEST_F(ShellTest, ThePopupShowsTheEnableStateAndSendsTheChosenCommand) {
  TrayFrame frame;
  ASSERT_TRUE(frame.Create(nullptr, "tray"));
  frame.open_menu_on_right_button = true;
  NOTIFYICONDATAA data = Record(frame.m_hWnd, NIF_ICON | NIF_MESSAGE, 129, "");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "rclick");
    Expect(client, "wait menu");
    auto menu = Expect(client, "menu");
    EXPECT_EQ(Line(menu, "item 32773 "), "item 32773 enabled \"Start Lumivox Receiver\"");
    EXPECT_EQ(Line(menu, "item 32774 "), "item 32774 grayed \"Stop Lumivox Receiver\"");
    EXPECT_EQ(Line(menu, "item 32779 "), "item 32779 grayed \"Upgrade Lumivox Receiver\"");
    EXPECT_EQ(Line(menu, "item 32776 "), "item 32776 grayed \"About...\"")
        << "no handler: cannot be chosen";
    EXPECT_EQ(HeadlessClient::Lines(menu, "separator").size(), 2u);
    EXPECT_FALSE(client.Send("choose 32774").ok) << "a grayed item cannot be chosen";
    Expect(client, "choose 32773");
    Expect(client, "wait nomenu");
    // Changed while no menu is open; the next opening asks the enable handlers again and shows the
    // new state.
    frame.start_enabled = false;
    frame.upgrade_enabled = true;
    Expect(client, "rclick");
    Expect(client, "wait menu");
    menu = Expect(client, "menu");
    EXPECT_EQ(Line(menu, "item 32774 "), "item 32774 enabled \"Stop Lumivox Receiver\"");
    EXPECT_EQ(Line(menu, "item 32779 "), "item 32779 enabled \"Upgrade Lumivox Receiver\"");
    Expect(client, "dismiss");
    Expect(client, "wait nomenu");
    PostQuitMessage(0);
  });
  RunMessageLoop();
  // Neither the refused choice of 32774 nor the dismissed second menu may add a command.
  EXPECT_EQ(frame.commands, (std::vector<UINT>{32773}));
  // Holds the result of the second menu, so tracking reports success even when nothing was chosen.
  EXPECT_TRUE(frame.track_result);
}

TEST_F(ShellTest, MenusLoadFromResourcesOnly) {
  HMENU menu = LoadMenuA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(130));
  ASSERT_NE(menu, nullptr);
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(GetMenuItemCount(popup), 12);
  EXPECT_EQ(GetMenuItemID(popup, 0), 32773u);
  // Masked because the state may carry other flags. The gray comes from the resource here, as no
  // window has been asked to enable anything.
  EXPECT_EQ(GetMenuState(popup, 32779, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  EXPECT_EQ(GetSubMenu(menu, 1), nullptr);
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_EQ(GetMenuItemCount(popup), -1) << "the popup went with its menu";
  SetLastError(0);
  // 131 is loaded as an icon elsewhere in these tests, but there is no menu under that number.
  EXPECT_EQ(LoadMenuA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(131)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST_F(ShellTest, TheWaitCursorShowsUntilRestored) {
  auto client = HeadlessClient::Connect(platform::ui::ControlSocketPath());
  ASSERT_TRUE(client);
  {
    // The block sets the lifetime: the destructor restores the arrow.
    CWaitCursor wait;
    // No message loop runs in this test, so the control socket has to answer without one.
    EXPECT_EQ(Line(client->Send("state"), "cursor "), "cursor wait");
  }
  EXPECT_EQ(Line(client->Send("state"), "cursor "), "cursor arrow");
}

}  // namespace
