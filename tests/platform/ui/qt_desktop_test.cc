// The Qt backend on a private X display: every dialog template rendered and checked on its picture,
// a message box of each icon, the tray icon in an XEmbed tray opened with a right click, and the
// one-line refusal without a display.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/shell.h"
#include "tests/platform/ui/desktop.h"
#include "tests/platform/ui/headless_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace win;
using lvtest::CountPixels;
using lvtest::Driver;
using lvtest::Expect;
using lvtest::HeadlessClient;
using lvtest::IsBlue;
using lvtest::IsRed;
using lvtest::IsYellow;
using lvtest::Line;
using platform::ui::Picture;

// The green limit tells amber from red: 0xFFA500 passes, 0xFF0000 does not. Pure yellow passes as
// well.
bool IsAmber(unsigned c) {
  return (c >> 16) > 0xC0 && ((c >> 8) & 0xFF) > 0x80 && (c & 0xFF) < 0x60;
}

class QtDesktopTest : public lvtest::QtBackendTest {};

class PieStatic : public CStatic {
 public:
  // Pie draws counterclockwise from its first radial point to its second. The yellow slice runs
  // from the middle of the right edge to the top, which is the upper right quarter; the blue one
  // has the same two points swapped and so fills the other three quarters.
  void OnPaint() override {
    CPaintDC dc(this);
    RECT client;
    GetClientRect(&client);
    int m = client.right / 2;
    CBrush yellow(RGB(255, 255, 0));
    dc.SelectObject(&yellow);
    dc.Pie(1, 1, client.right, client.bottom, client.right, client.bottom / 2, m,
           1);  // a quarter free
    CBrush blue(RGB(0, 0, 255));
    dc.SelectObject(&blue);
    dc.Pie(1, 1, client.right, client.bottom, m, 1, client.right, client.bottom / 2);
    // Takes the blue brush out of the device context before the local brushes are destroyed, which
    // happens before dc itself goes.
    dc.SelectObject(GetStockObject(WHITE_BRUSH));
  }
};

// Serves all the templates under test; OnInitDialog picks by template id what a dialog needs
// before its picture is taken.
class TemplateDialog : public CDialog {
 public:
  explicit TemplateDialog(UINT id) : CDialog(id) {}
  PieStatic pie;
  BOOL OnInitDialog() override {
    if (template_id() == 102) pie.SubclassDlgItem(1001, this);
    if (template_id() == 169) {
      auto* list = static_cast<CListCtrl*>(GetDlgItem(1053));
      list->InsertColumn(0, "Broadcaster Acronym", LVCFMT_LEFT, 130);
      list->InsertColumn(1, "Broadcaster Channel", LVCFMT_LEFT, 130);
      // InsertItem gives the index of the new row, which SetItemText then uses to fill the second
      // column.
      list->SetItemText(list->InsertItem(0, "ABC"), 1, "12");
    }
    if (template_id() == 100) SetDlgItemText(1051, "B05.00o");
    return TRUE;
  }
};

class DialogPictureTest : public QtDesktopTest, public ::testing::WithParamInterface<UINT> {};

TEST_P(DialogPictureTest, TheTemplateRendersWithItsPictures) {
  const UINT id = GetParam();
  TemplateDialog dialog(id);
  std::string name = "dialog-" + std::to_string(id) + ".png";
  // The script has to be in place before DoModal, which blocks until the dialog closes. It waits
  // for the dialog first, so m_hWnd is valid when the picture is taken.
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog " + std::to_string(id));
    const Picture picture = lvtest::KeptWindowPicture(dialog.m_hWnd, name);
    RECT client_rect;
    dialog.GetClientRect(&client_rect);
    EXPECT_EQ(picture.width, client_rect.right);
    EXPECT_EQ(picture.height, client_rect.bottom);
    EXPECT_GT(CountPixels(picture, [](unsigned c) { return c < 0x404040; }), 50) << "text is drawn";
    // Turns a control's screen rectangle into picture coordinates. The picture covers the client
    // area only, so the frame's 3 pixels on the left and 25 on top come off along with the
    // window's position: with the window at x 100, a control at x 120 starts at 120 - 103 = 17.
    auto control = [&](int control_id) {
      RECT r, d;
      dialog.GetDlgItem(control_id)->GetWindowRect(&r);
      dialog.GetWindowRect(&d);
      LONG dx = d.left + 3, dy = d.top + 25;
      return lvtest::Area{static_cast<int>(r.left - dx), static_cast<int>(r.top - dy),
                          static_cast<int>(r.right - dx), static_cast<int>(r.bottom - dy)};
    };
    if (id == 102) {
      EXPECT_GT(CountPixels(picture, IsYellow, control(1003)), 40) << "the free square";
      EXPECT_GT(CountPixels(picture, IsBlue, control(1004)), 40) << "the used square";
      int yellow = CountPixels(picture, IsYellow, control(1001));
      int blue = CountPixels(picture, IsBlue, control(1001));
      EXPECT_GT(yellow, 500);
      // The drawn slices stand at about three to one; asking only for more than two to one leaves
      // room for outlines and edge pixels.
      EXPECT_GT(blue, 2 * yellow) << "a quarter of the disc is free";
    }
    if (id == 100) {
      EXPECT_GT(CountPixels(picture, IsYellow, {0, 0, 60, 60}), 20) << "the logo";
      EXPECT_GT(CountPixels(picture, IsBlue, {0, 0, 60, 60}), 50) << "the logo";
    }
    // Escape ends DoModal with IDCANCEL, the result checked below.
    Expect(client, "key " + std::to_string(id) + " esc");
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(Templates, DialogPictureTest,
                         ::testing::Values(100u, 102u, 138u, 143u, 169u),
                         [](const ::testing::TestParamInfo<UINT>& info) {
                           return "Template" + std::to_string(info.param);
                         });

// One message box: its type flags, a name for the picture and the test, and which of the two icon
// colours its picture must show.
struct IconCase {
  UINT type;
  const char* name;
  bool red;
  bool amber;
};

class BoxPictureTest : public QtDesktopTest, public ::testing::WithParamInterface<IconCase> {};

TEST_P(BoxPictureTest, TheBoxShowsItsIcon) {
  const IconCase c = GetParam();
  std::string name = std::string("box-") + c.name + ".png";
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait box");
    const Picture picture = lvtest::KeptBoxPicture(name);
    // The comparison works both ways: an expected colour needs more than 30 pixels, and one that
    // is not expected may have 30 at most, so a wrong icon fails too.
    EXPECT_EQ(CountPixels(picture, IsRed) > 30, c.red) << c.name;
    EXPECT_EQ(CountPixels(picture, IsAmber) > 30, c.amber) << c.name;
    Expect(client, "answer top enter");
  });
  int result =
      MessageBoxA(nullptr, "The Lumivox Receiver requires Windows 95.", "Wrong OS Version", c.type);
  // Enter takes the default button, so the answer follows from the button bits of the type: 0x1034
  // masks to 4, MB_YESNO, and gives IDYES, while 0x1010 masks to 0 and gives IDOK.
  EXPECT_EQ(result, (c.type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK);
}

INSTANTIATE_TEST_SUITE_P(Icons, BoxPictureTest,
                         ::testing::Values(IconCase{0x1000, "none", false, false},
                                           IconCase{0x1010, "error", true, false},
                                           IconCase{0x1034, "warning", false, true},
                                           IconCase{0x41030, "warning-topmost", false, true}),
                         [](const ::testing::TestParamInfo<IconCase>& info) {
                           // GoogleTest takes no hyphens in test names, so "warning-topmost"
                           // becomes "warningtopmost".
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             if (*c != '-') name += *c;
                           }
                           return name;
                         });

// GoogleTest finds this by its name and uses it to show a case by its name in place of its raw
// bytes.
void PrintTo(const IconCase& c, std::ostream* out) {
  *out << c.name;
}

// Owns the tray icon in the test below: the icon's mouse messages arrive as WM_USER, a right press
// opens the menu, and the About command ends the message loop. Both handlers record what they got
// for the checks after the loop.
class TrayFrame : public CFrameWnd {
 public:
  TrayFrame() {
    Messages().On(WM_USER, this, &TrayFrame::OnTray).Command(32776, this, &TrayFrame::OnAbout);
  }
  std::vector<LPARAM> mouse;
  std::vector<UINT> commands;
  LRESULT OnTray(WPARAM, LPARAM l) {
    mouse.push_back(l);
    // The frame comes to the foreground before the menu opens, as Win32 asks of a tray menu, so
    // that a click elsewhere closes it. The first submenu is the popup, since a loaded menu is a
    // bar.
    if (l == WM_RBUTTONDOWN) {
      CMenu menu;
      menu.LoadMenu(130);
      POINT at;
      GetCursorPos(&at);
      SetForegroundWindow();
      menu.GetSubMenu(0)->TrackPopupMenu(0, at.x, at.y, this);
    }
    return 1;
  }
  void OnAbout() {
    commands.push_back(32776);
    PostQuitMessage(0);
  }
};

// The icon is added first, then the script finds its pixels on the screen, right-clicks there,
// reads the menu and chooses About, while this function runs the message loop that serves the
// frame.
TEST_F(QtDesktopTest, TheTrayIconOpensItsMenuOnARightClick) {
  ASSERT_TRUE(desktop_.StartTray());
  TrayFrame frame;
  ASSERT_TRUE(frame.Create(nullptr, "Quenby"));
  NOTIFYICONDATAA data{};
  data.cbSize = NOTIFYICONDATAA_V1_SIZE;
  data.hWnd = frame.m_hWnd;
  data.uID = 130;
  data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
  data.uCallbackMessage = WM_USER;
  data.hIcon = LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(131));
  strcpy(data.szTip, "Lumivox Receiver Settings");
  // The tray host takes a moment to claim the notification area; until it has, the shell refuses.
  ASSERT_TRUE(lvtest::Eventually([&] { return Shell_NotifyIconA(NIM_ADD, &data) != FALSE; }))
      << "the tray host never took the icon";
  std::atomic<bool> found{false};
  Driver driver([&](HeadlessClient& client) {
    struct EndLoop {
      bool done = false;
      ~EndLoop() {
        if (!done) PostQuitMessage(0);  // a check below gave up: end the loop all the same
      }
    } end_loop;
    Expect(client, "wait icon 131");
    // Keeps the last screenshot from before the click, which PopupShows is given once the menu is
    // open.
    Picture screen;
    lvtest::TrayIconPixels icon;
    // The embedding is asynchronous: look until the icon's pixels appear in the tray.
    found = lvtest::Eventually([&] {
      // A failed screenshot counts as no icon yet, so the wait goes on.
      icon = desktop_.Screenshot("tray.png", &screen) ? lvtest::TrayIconOnScreen(screen)
                                                      : lvtest::TrayIconPixels{};
      return icon.Running();
    });
    // A failed ASSERT leaves only this lambda, which is why found is checked again after the join.
    ASSERT_TRUE(found) << "the icon's pixels never showed in the tray (" << icon
                       << "): " << lvtest::KeepFailedPicture("tray.png");
    ASSERT_TRUE(desktop_.RightClickUntil(icon.x, icon.y, [&] {
      return client.Send("wait menu 10000").ok;
    })) << "no right click on the icon opened the menu";
    auto menu = Expect(client, "menu");
    EXPECT_EQ(Line(menu, "item 32776 "), "item 32776 enabled \"About...\"");
    EXPECT_EQ(Line(menu, "item 32773 "), "item 32773 grayed \"Start Lumivox Receiver\"");
    EXPECT_TRUE(desktop_.PopupShows(screen, "tray-menu.png"))
        << "the popup does not show on the screen: " << lvtest::KeepFailedPicture("tray-menu.png");
    lvtest::KeepPicture("tray.png");
    lvtest::KeepPicture("tray-menu.png");
    // Once the command is accepted, OnAbout posts the quit, so the guard must not post a second
    // one.
    end_loop.done = Expect(client, "choose 32776").ok;
  });
  RunMessageLoop();
  // The script must have finished before found and the frame's records are read.
  driver.Join();
  ASSERT_TRUE(found);
  ASSERT_FALSE(frame.mouse.empty());
  // Only the first mouse message is fixed, as others may follow the press; the command must have
  // come exactly once.
  EXPECT_EQ(frame.mouse.front(), WM_RBUTTONDOWN);
  EXPECT_EQ(frame.commands, (std::vector<UINT>{32776}));
}

class UpDownDialog : public CDialog {
 public:
  UpDownDialog() : CDialog(102) {}
  BOOL OnInitDialog() override {
    auto* updown = static_cast<CSpinButtonCtrl*>(GetDlgItem(1020));
    updown->SetRange32(0, 100);
    updown->SetPos(5);
    return TRUE;
  }
};

TEST_F(QtDesktopTest, TheArrowKeysInTheBuddyStepTheUpDownControl) {
  UpDownDialog dialog;
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait text 102 1005 \"5\"");
    // Declared before the checks so that its destructor runs on each way out; without the escape,
    // DoModal would not return.
    struct CloseAtEnd {
      HeadlessClient& client;
      ~CloseAtEnd() { Expect(client, "key 102 esc"); }  // also when a check below gave up
    } close_at_end{client};
    RECT edit;
    dialog.GetDlgItem(1005)->GetWindowRect(&edit);
    char caption[256] = {};
    dialog.GetWindowText(caption, sizeof caption);
    // The keys go to the window that has the input focus, which the dialog takes once it shows.
    ASSERT_TRUE(lvtest::Eventually([&] { return desktop_.FocusedWindowTitle() == caption; }))
        << "the input focus is in \"" << desktop_.FocusedWindowTitle() << "\"";
    // The middle of the edit in screen coordinates, where the click lands.
    std::string at = std::to_string((edit.left + edit.right) / 2) + " " +
                     std::to_string((edit.top + edit.bottom) / 2);
    // Real X input, so the keys take the path a user's would. Three steps up and one down from 5
    // give 7, which comes out only if both arrows work.
    EXPECT_EQ(desktop_.Run("xdotool mousemove " + at + " click 1 key Up Up Up Down"), 0);
    Expect(client, "wait text 102 1005 \"7\" 30000");
    // The edit's text and the control's own position are checked apart, as one could change
    // without the other.
    EXPECT_NE(Line(Expect(client, "dialog 102"), "control 1020 ").find("pos=7"), std::string::npos);
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

// In a child of its own: the program starts its user interface afresh there.
TEST(NoDisplayTest, TheProgramSaysSoInOneLineAndFails) {
  const std::string errors = lvtest::ScratchDir() + "/no-display.txt";
  lvtest::ChildOptions options;
  options.env = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LUMIVOX_UI=qt"};
  options.shown_name = "lumivox-tray";
  // Truncating drops the output of an earlier run, which would spoil the line count below.
  options.stderr_fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(options.stderr_fd, 0);
  lvtest::ChildProcess program({lvtest::TestBinaryDir() + "/ui_window_helper", "--app"}, options);
  close(options.stderr_fd);
  program.Wait();
  const std::string text = lvtest::FileContents(errors);
  const int status = program.RawStatus();
  // WEXITSTATUS means something only after a normal exit, so a child killed by a signal fails
  // here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  // One newline in the whole output means one line, with its end written and nothing more from the
  // toolkit.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("lumivox-tray: no display"), std::string::npos) << text;
  EXPECT_NE(text.find("LUMIVOX_UI=headless"), std::string::npos) << text;
}

}  // namespace
