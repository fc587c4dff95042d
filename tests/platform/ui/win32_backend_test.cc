// The Win32 backend on real windows: the test's thread is the user-interface thread, and a second
// thread plays the user on the native windows as another program would (it finds them by class
// and caption and sends them what a click or a key sends), so that what the framework records and
// what the screen shows are checked against each other.
#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/shell.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/ui_testing.h"
#include "platform/ui/window.h"
#include "resources/catalogue.h"
#include "resources/resource.h"
#include "tests/platform/ui/minimum_dialog.h"
#include "tests/platform/ui/native_user.h"
#include "tests/platform/ui/picture_colours.h"
#include "tests/support/test_support.h"

namespace {

using namespace win;
namespace native = lvtest::native;

class Win32BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AfxSetResourceCatalogue(&lumivox_resources::ProgramCatalogue());
    std::string error;
    ASSERT_TRUE(platform::ui::StartBackend(&error)) << error;
  }
};

// A user on another thread, joined before the test checks what the dialog returned.
// When the script is through and what the test thread runs has not returned within a generous
// wait, `give_up` ends it, so that a window the script missed fails the test instead of hanging it.
class User {
 public:
  User(std::function<void()> script, std::function<void()> give_up)
      : thread_([this, script = std::move(script), give_up = std::move(give_up)] {
          script();
          if (!lvtest::Eventually([&] { return returned_.load(); })) give_up();
        }) {}
  ~User() { Join(); }
  // The test thread is back from the dialog, box or menu; waits for the user to finish.
  void Join() {
    returned_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

// Closes the newest box of `type` with its last button.
void GiveUpOnTheBox(UINT type) {
  platform::ui::RunOnUiThread(
      [type] { platform::ui::UserAnswerBox(0, platform::ui::BoxButtons(type).back().name); });
}

using lvtest::MinimumDialog;

struct TypedMinimum {
  const char* typed;
  bool accepted;
};

void PrintTo(const TypedMinimum& c, std::ostream* out) {
  *out << '"' << c.typed << '"';
}

class TypedMinimumTest : public Win32BackendTest,
                         public ::testing::WithParamInterface<TypedMinimum> {};

TEST_P(TypedMinimumTest, TypingInTheNativeEditReachesTheDialogAndOkValidatesIt) {
  const TypedMinimum c = GetParam();
  MinimumDialog dialog;
  dialog.minimum = 100;
  std::string shown, box_text;
  User user(
      [&] {
        native::Window settings = native::WaitForWindow("#32770", "Lumivox Receiver Settings");
        ASSERT_NE(settings, nullptr) << "the settings dialog never showed";
        shown = native::Text(native::Item(settings, 1005));
        native::SetText(native::Item(settings, 1005), c.typed);
        native::Click(settings, IDOK);
        if (c.accepted) return;
        native::Window box = native::WaitForWindow("#32770", "Quenby");
        ASSERT_NE(box, nullptr) << "no validation message";
        box_text = native::Text(native::Item(box, 0xFFFF));
        native::Click(box, IDOK);
        native::Click(settings, IDCANCEL);
      },
      [&] { dialog.EndDialog(-1); });
  const INT_PTR result = dialog.DoModal();
  user.Join();
  EXPECT_EQ(shown, "100") << "the native edit shows the exchanged value";
  if (c.accepted) {
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.minimum, std::stoul(c.typed));
  } else {
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_NE(box_text.find("Please enter"), std::string::npos) << box_text;
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, TypedMinimumTest,
                         ::testing::Values(TypedMinimum{"4000", true}, TypedMinimum{"50000", true},
                                           TypedMinimum{"60000", false},
                                           TypedMinimum{"abc", false}));

TEST_F(Win32BackendTest, EscapeInTheNativeDialogCancelsIt) {
  MinimumDialog dialog;
  User user(
      [&] {
        native::Window settings = native::WaitForWindow("#32770", "Lumivox Receiver Settings");
        ASSERT_NE(settings, nullptr);
        // The dialog manager turns it into IDCANCEL.
        native::PostKeyDown(native::Item(settings, 1005), native::kEscape);
      },
      [&] { dialog.EndDialog(-1); });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  user.Join();
}

// A dialog whose controls the program changes while it shows: the native controls follow.
class ScanDialog : public CDialog {
 public:
  ScanDialog() : CDialog(IDD_CHANNEL_SCAN) {}
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetDlgItemText(1010, "12");
    auto* bar = static_cast<CProgressCtrl*>(GetDlgItem(1011));
    bar->SetRange32(0, 40);
    bar->SetPos(30);
    return TRUE;
  }
};

TEST_F(Win32BackendTest, TheNativeControlsShowWhatTheProgramSetsInThem) {
  ScanDialog dialog;
  std::string channel;
  int position = -1, upper = -1;
  User user(
      [&] {
        native::Window scan = native::WaitForWindow("#32770", "Lumivox Receiver Channel Scan");
        ASSERT_NE(scan, nullptr);
        channel = native::Text(native::Item(scan, 1010));
        position = native::ProgressPosition(native::Item(scan, 1011));
        upper = native::ProgressUpper(native::Item(scan, 1011));
        native::PostKeyDown(native::Item(scan, 1010), native::kEscape);
      },
      [&] { dialog.EndDialog(-1); });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  user.Join();
  EXPECT_EQ(channel, "12");
  EXPECT_EQ(position, 30);
  EXPECT_EQ(upper, 40);
}

// The About dialog's 32 x 32 icon lies in its top-left corner, and the labels' dark text right of
// it.
int LogoPixels(const platform::ui::Picture& picture) {
  return lvtest::CountPixels(picture, lvtest::IsLogo, {0, 0, picture.width / 4, picture.height});
}

int TextPixels(const platform::ui::Picture& picture) {
  return lvtest::CountPixels(
      picture,
      [](unsigned c) { return (c >> 16) < 0x60 && ((c >> 8) & 0xFF) < 0x60 && (c & 0xFF) < 0x60; },
      {picture.width / 4, 0, picture.width * 3 / 4, picture.height});
}

TEST_F(Win32BackendTest, TheAboutDialogShowsTheLogoIconAndItsTextOnItsPixels) {
  CDialog dialog(IDD_ABOUTBOX);
  platform::ui::Picture picture;
  std::string title;
  User user(
      [&] {
        native::Window about = native::WaitForWindow("#32770", "About Lumivox Receiver");
        ASSERT_NE(about, nullptr);
        title = native::Text(about);
        // Drawn once the dialog has painted: the logo's colours and the labels' dark text are
        // there (the icon may be painted before the labels).
        lvtest::Eventually([&] {
          picture = native::Capture(about);
          return LogoPixels(picture) >= 100 && TextPixels(picture) >= 50;
        });
        native::PostKeyDown(native::Item(about, IDOK), native::kReturn);
      },
      [&] { dialog.EndDialog(-1); });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  user.Join();
  EXPECT_EQ(title, "About Lumivox Receiver");
  ASSERT_GT(picture.width, 0) << "the dialog could not be read back";
  EXPECT_GE(LogoPixels(picture), 100) << "logo pixels in the icon's corner";
  EXPECT_GE(TextPixels(picture), 50) << "dark text pixels beside the icon";
}

struct BoxAnswer {
  UINT type;
  int pressed;  // the native button the user clicks, and what MessageBoxA returns
};

void PrintTo(const BoxAnswer& c, std::ostream* out) {
  *out << "type 0x" << std::hex << c.type << std::dec << ", button " << c.pressed;
}

class BoxAnswerTest : public Win32BackendTest, public ::testing::WithParamInterface<BoxAnswer> {};

TEST_P(BoxAnswerTest, TheButtonClickedInTheNativeBoxIsWhatMessageBoxReturns) {
  const BoxAnswer c = GetParam();
  std::string text;
  User user(
      [&] {
        native::Window box = native::WaitForWindow("#32770", "Lumivox Test Box");
        ASSERT_NE(box, nullptr);
        text = native::Text(native::Item(box, 0xFFFF));
        EXPECT_TRUE(native::Click(box, c.pressed));
      },
      [&] { GiveUpOnTheBox(c.type); });
  EXPECT_EQ(MessageBoxA(nullptr, "Stop the receiver?", "Lumivox Test Box", c.type), c.pressed);
  user.Join();
  EXPECT_EQ(text, "Stop the receiver?");
}

INSTANTIATE_TEST_SUITE_P(Types, BoxAnswerTest,
                         ::testing::Values(BoxAnswer{MB_OK, IDOK}, BoxAnswer{MB_YESNO, IDNO},
                                           BoxAnswer{MB_YESNOCANCEL | MB_ICONQUESTION, IDCANCEL},
                                           BoxAnswer{MB_RETRYCANCEL | MB_ICONEXCLAMATION,
                                                     IDRETRY}));

// A frame that hears the end of the session and the taskbar's return.
class SessionFrame : public CFrameWnd {
 public:
  bool may_end = true;
  std::atomic<int> queries{0}, ends{0}, taskbars{0};
  UINT taskbar_created = RegisterWindowMessageA("TaskbarCreated");
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == WM_QUERYENDSESSION) {
      ++queries;
      return may_end ? TRUE : FALSE;
    }
    if (message == WM_ENDSESSION) {
      ++ends;
      return 0;
    }
    if (message == taskbar_created) ++taskbars;
    return CFrameWnd::WindowProc(message, wparam, lparam);
  }
};

class EndOfSessionTest : public Win32BackendTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EndOfSessionTest, TheNativeQueryReachesTheFrameAndCarriesItsAnswerBack) {
  SessionFrame frame;
  frame.may_end = GetParam();
  ASSERT_TRUE(frame.Create(nullptr, "Quenby Session Test"));
  std::intptr_t answer = -1;
  std::atomic<bool> gave_up{false};
  User user(
      [&] {
        native::Window window = platform::ui::win32_testing::NativeWindowOf(frame.m_hWnd);
        ASSERT_NE(window, nullptr) << "the frame has no native window";
        answer = native::Send(window, WM_QUERYENDSESSION, 0, 0);
        native::Send(window, WM_ENDSESSION, FALSE, 0);  // another program refused: no quit
        native::Post(window, native::RegisteredMessage("TaskbarCreated"), 0, 0);
      },
      [&] {
        gave_up = true;
        win::PostMessageA(frame.m_hWnd, frame.taskbar_created, 0, 0);
      });
  ASSERT_TRUE(platform::ui::RunModalLoop([&] { return frame.taskbars.load() > 0; }));
  user.Join();
  EXPECT_FALSE(gave_up.load()) << "the native TaskbarCreated never reached the frame";
  EXPECT_EQ(answer, frame.may_end ? TRUE : FALSE);
  EXPECT_EQ(frame.queries.load(), 1);
  EXPECT_EQ(frame.ends.load(), 1);
  frame.DestroyWindow();
}

INSTANTIATE_TEST_SUITE_P(Answers, EndOfSessionTest, ::testing::Bool());

struct SessionEnding {
  bool ending;          // WM_ENDSESSION's wParam
  win::LPARAM kind;     // 0 or ENDSESSION_LOGOFF
  int first_quit_code;  // 0: the main window's end ended the loop; 7: the user's quit came first
};

void PrintTo(const SessionEnding& c, std::ostream* out) {
  *out << (c.ending ? "ending" : "going on") << (c.kind != 0 ? ", log-off" : ", shutdown");
}

class SessionEndingTest : public Win32BackendTest,
                          public ::testing::WithParamInterface<SessionEnding> {};

TEST_P(SessionEndingTest, TheMainWindowsEndOfTheSessionEndsTheLoopUnlessTheSessionGoesOn) {
  const SessionEnding c = GetParam();
  CWinApp app;
  SessionFrame frame;
  ASSERT_TRUE(frame.Create(nullptr, "Quenby Ending Test"));
  app.m_pMainWnd = &frame;
  native::Window window = platform::ui::win32_testing::NativeWindowOf(frame.m_hWnd);
  ASSERT_NE(window, nullptr);
  std::thread user([&] {
    native::Send(window, WM_QUERYENDSESSION, 0, c.kind);
    native::Send(window, WM_ENDSESSION, c.ending ? TRUE : FALSE, c.kind);
    // Behind the quit that the main window's end posts, if it posts one.
    win::PostQuitMessage(7);
  });
  const int first = platform::ui::RunMainLoop();
  user.join();
  EXPECT_EQ(first, c.first_quit_code);
  // The user's quit, when it came second, ends a loop of its own.
  if (first == 0) {
    EXPECT_EQ(platform::ui::RunMainLoop(), 7);
  }
  EXPECT_EQ(frame.ends.load(), 1);
  app.m_pMainWnd = nullptr;
  frame.DestroyWindow();
}

INSTANTIATE_TEST_SUITE_P(Endings, SessionEndingTest,
                         ::testing::Values(SessionEnding{true, 0, 0},
                                           SessionEnding{true, ENDSESSION_LOGOFF, 0},
                                           SessionEnding{false, 0, 7}));

TEST_F(Win32BackendTest, TheTrayIconIsAddedToAndRemovedFromTheNotificationArea) {
  SessionFrame frame;
  ASSERT_TRUE(frame.Create(nullptr, "Quenby Tray Test"));
  NOTIFYICONDATAA icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = frame.m_hWnd;
  icon.uID = 7;
  icon.uFlags = NIF_ICON | NIF_TIP;
  icon.hIcon = LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME));
  // On the window thread the picture follows at once: the native notification area knows the
  // icon exactly while the framework shows it (a native change of it succeeds only then).
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &icon));
  native::Window window = nullptr;
  unsigned id = 0;
  ASSERT_TRUE(platform::ui::win32_testing::NativeIconOf(frame.m_hWnd, 7, &window, &id));
  EXPECT_TRUE(native::TrayKnowsIcon(window, id));
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &icon));
  EXPECT_FALSE(platform::ui::win32_testing::NativeIconOf(frame.m_hWnd, 7, &window, &id));
  EXPECT_FALSE(native::TrayKnowsIcon(window, id));
  frame.DestroyWindow();
}

// A frame with handlers for Start and About, and none for Stop, whose item is therefore grayed.
class MenuFrame : public CFrameWnd {
 public:
  MenuFrame() {
    Messages()
        .Command(ID_TRAY_START, this, &MenuFrame::OnCommand)
        .Command(ID_TRAY_ABOUT, this, &MenuFrame::OnCommand);
  }
  void OnCommand() {}
};

struct MenuKeys {
  std::vector<unsigned> keys;
  UINT chosen;  // 0: closed without a command
};

void PrintTo(const MenuKeys& c, std::ostream* out) {
  *out << c.keys.size() << " keys, item " << c.chosen;
}

class MenuKeysTest : public Win32BackendTest, public ::testing::WithParamInterface<MenuKeys> {};

TEST_P(MenuKeysTest, TheNativePopupMenuReturnsTheItemTheUserChose) {
  const MenuKeys c = GetParam();
  MenuFrame frame;
  ASSERT_TRUE(frame.Create(nullptr, "Quenby Menu Test"));
  HMENU menu = LoadMenuA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(IDR_TRAY_MENU));
  ASSERT_NE(menu, nullptr);
  HMENU popup = GetSubMenu(menu, 0);
  User user(
      [&] {
        native::Window shown = native::WaitForWindow("#32768", nullptr);
        ASSERT_NE(shown, nullptr) << "no popup menu showed";
        for (unsigned key : c.keys) native::PostKeyDown(shown, key);
      },
      [] { platform::ui::RunOnUiThread([] { platform::ui::UserChooseMenu(0); }); });
  const BOOL chosen = TrackPopupMenu(popup, TPM_RETURNCMD, 400, 300, 0, frame.m_hWnd, nullptr);
  user.Join();
  EXPECT_EQ(static_cast<UINT>(chosen), c.chosen);
  DestroyMenu(menu);
  frame.DestroyWindow();
}

// Up from no item is the last one; the grayed Stop cannot be chosen.
INSTANTIATE_TEST_SUITE_P(Keys, MenuKeysTest,
                         ::testing::Values(MenuKeys{{native::kDown, native::kReturn},
                                                    ID_TRAY_START},
                                           MenuKeys{{native::kUp, native::kReturn}, ID_TRAY_ABOUT},
                                           MenuKeys{{native::kEscape}, 0}));

}  // namespace
