// The Qt backend on a private X display: every dialog template rendered and checked on its picture,
// a message box of each icon, the tray icon in an XEmbed tray opened with a right click, and the
// one-line refusal without a display.
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/shell.h"
#include "tests/platform/ui/desktop.h"
#include "tests/platform/ui/headless_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace win;
using lvtest::Driver;
using lvtest::Expect;
using lvtest::HeadlessClient;
using lvtest::Line;
using platform::ui::Picture;


bool IsYellow(unsigned c) { return (c >> 16) > 0xE0 && ((c >> 8) & 0xFF) > 0xE0 && (c & 0xFF) < 0x40; }
bool IsBlue(unsigned c) { return (c >> 16) < 0x40 && ((c >> 8) & 0xFF) < 0x40 && (c & 0xFF) > 0xC0; }
bool IsRed(unsigned c) { return (c >> 16) > 0xB0 && ((c >> 8) & 0xFF) < 0x70 && (c & 0xFF) < 0x70; }
bool IsAmber(unsigned c) { return (c >> 16) > 0xC0 && ((c >> 8) & 0xFF) > 0x80 && (c & 0xFF) < 0x60; }

int Count(const Picture& p, const std::function<bool(unsigned)>& test, int left = 0, int top = 0, int right = -1,
          int bottom = -1) {
  if (right < 0) right = p.width;
  if (bottom < 0) bottom = p.height;
  int n = 0;
  for (int y = std::max(top, 0); y < std::min(bottom, p.height); ++y) {
    for (int x = std::max(left, 0); x < std::min(right, p.width); ++x) n += test(p.At(x, y)) ? 1 : 0;
  }
  return n;
}

// Pictures are taken into the test's scratch directory and kept in build/tests/pictures for
// whoever wants to look at them.
std::string ScratchPicture(const std::string& name) { return lvtest::ScratchDir() + "/" + name; }

void KeepPicture(const std::string& name) {
  std::string dir = lvtest::TestBinaryDir() + "/pictures";
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  std::string temp = dir + "/." + name + "." + std::to_string(getpid());
  std::filesystem::copy_file(ScratchPicture(name), temp, std::filesystem::copy_options::overwrite_existing, ignored);
  std::filesystem::rename(temp, dir + "/" + name, ignored);
}

class QtDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.ok()) << "Xvfb did not start";
    win::AfxSetResourceCatalogue(&lumivox_resources::ProgramCatalogue());
    setenv("LUMIVOX_UI", "qt", 1);
    setenv("LUMIVOX_UI_CONTROL", "1", 1);
    std::string error;
    ASSERT_TRUE(platform::ui::StartBackend(&error)) << error;
  }
  lvtest::Desktop& desktop_ = lvtest::Desktop::Shared();
};

class PieStatic : public CStatic {
 public:
  void OnPaint() override {
    CPaintDC dc(this);
    RECT client;
    GetClientRect(&client);
    int m = client.right / 2;
    CBrush yellow(RGB(255, 255, 0));
    dc.SelectObject(&yellow);
    dc.Pie(1, 1, client.right, client.bottom, client.right, client.bottom / 2, m, 1);  // a quarter free
    CBrush blue(RGB(0, 0, 255));
    dc.SelectObject(&blue);
    dc.Pie(1, 1, client.right, client.bottom, m, 1, client.right, client.bottom / 2);
    dc.SelectObject(GetStockObject(WHITE_BRUSH));
  }
};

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
  std::string path = ScratchPicture(name);
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog " + std::to_string(id));
    ASSERT_TRUE(platform::ui::SaveWindowPicture(dialog.m_hWnd, path));
    Picture picture;
    ASSERT_TRUE(platform::ui::LoadPicture(path, &picture));
    RECT client_rect;
    dialog.GetClientRect(&client_rect);
    EXPECT_EQ(picture.width, client_rect.right);
    EXPECT_EQ(picture.height, client_rect.bottom);
    EXPECT_GT(Count(picture, [](unsigned c) { return c < 0x404040; }), 50) << "text is drawn";
    auto control = [&](int control_id) {
      RECT r, d;
      dialog.GetDlgItem(control_id)->GetWindowRect(&r);
      dialog.GetWindowRect(&d);
      LONG dx = d.left + 3, dy = d.top + 25;
      return RECT{r.left - dx, r.top - dy, r.right - dx, r.bottom - dy};
    };
    if (id == 102) {
      RECT free_square = control(1003), used_square = control(1004), pie = control(1001);
      EXPECT_GT(Count(picture, IsYellow, free_square.left, free_square.top, free_square.right, free_square.bottom), 40);
      EXPECT_GT(Count(picture, IsBlue, used_square.left, used_square.top, used_square.right, used_square.bottom), 40);
      int yellow = Count(picture, IsYellow, pie.left, pie.top, pie.right, pie.bottom);
      int blue = Count(picture, IsBlue, pie.left, pie.top, pie.right, pie.bottom);
      EXPECT_GT(yellow, 500);
      EXPECT_GT(blue, 2 * yellow) << "a quarter of the disc is free";
    }
    if (id == 100) {
      EXPECT_GT(Count(picture, IsYellow, 0, 0, 60, 60), 20) << "the logo";
      EXPECT_GT(Count(picture, IsBlue, 0, 0, 60, 60), 50) << "the logo";
    }
    KeepPicture(name);
    Expect(client, "key " + std::to_string(id) + " esc");
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(Templates, DialogPictureTest, ::testing::Values(100u, 102u, 138u, 143u, 169u),
                         [](const ::testing::TestParamInfo<UINT>& info) { return "Template" + std::to_string(info.param); });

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
  std::string path = ScratchPicture(name);
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait box");
    ASSERT_TRUE(platform::ui::SaveBoxPicture(0, path));
    Picture picture;
    ASSERT_TRUE(platform::ui::LoadPicture(path, &picture));
    EXPECT_EQ(Count(picture, IsRed) > 30, c.red) << c.name;
    EXPECT_EQ(Count(picture, IsAmber) > 30, c.amber) << c.name;
    KeepPicture(name);
    Expect(client, "answer top enter");
  });
  int result = MessageBoxA(nullptr, "The Lumivox Receiver requires Windows 95.", "Wrong OS Version", c.type);
  EXPECT_EQ(result, (c.type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK);
}

INSTANTIATE_TEST_SUITE_P(Icons, BoxPictureTest,
                         ::testing::Values(IconCase{0x1000, "none", false, false},
                                           IconCase{0x1010, "error", true, false},
                                           IconCase{0x1034, "warning", false, true},
                                           IconCase{0x41030, "warning-topmost", false, true}),
                         [](const ::testing::TestParamInfo<IconCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             if (*c != '-') name += *c;
                           }
                           return name;
                         });

void PrintTo(const IconCase& c, std::ostream* out) { *out << c.name; }

class TrayFrame : public CFrameWnd {
 public:
  TrayFrame() {
    Messages().On(WM_USER, this, &TrayFrame::OnTray).Command(32776, this, &TrayFrame::OnAbout);
  }
  std::vector<LPARAM> mouse;
  std::vector<UINT> commands;
  LRESULT OnTray(WPARAM, LPARAM l) {
    mouse.push_back(l);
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

// Where the icon's picture lies on the screen: the centre of its blue and yellow pixels.
bool FindIcon(const Picture& screen, int* x, int* y) {
  long sx = 0, sy = 0, n = 0;
  for (int j = screen.height - 60; j < screen.height; ++j) {
    for (int i = screen.width - 200; i < screen.width; ++i) {
      unsigned c = screen.At(i, j);
      if (IsBlue(c) || IsYellow(c)) {
        sx += i;
        sy += j;
        ++n;
      }
    }
  }
  if (n < 20) return false;
  *x = static_cast<int>(sx / n);
  *y = static_cast<int>(sy / n);
  return true;
}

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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Shell_NotifyIconA(NIM_ADD, &data) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string shot = ScratchPicture("tray.png"), menu_shot = ScratchPicture("tray-menu.png");
  std::atomic<bool> found{false};
  Driver driver([&](HeadlessClient& client) {
    struct EndLoop {
      bool done = false;
      ~EndLoop() {
        if (!done) PostQuitMessage(0);  // a check below gave up: end the loop all the same
      }
    } end_loop;
    Expect(client, "wait icon 131");
    int x = 0, y = 0;
    Picture screen;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The embedding is asynchronous: look until the icon's pixels appear in the tray.
    while (std::chrono::steady_clock::now() < until) {
      desktop_.Run("import -window root " + shot);
      if (platform::ui::LoadPicture(shot, &screen) && FindIcon(screen, &x, &y)) {
        found = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(found) << "the icon's pixels never showed in the tray: " << shot;
    // The tray host may show the icon's pixels a moment before it passes clicks on to the icon
    // (on a loaded machine): a right click that opened nothing is made again, as a user would.
    bool opened = false;
    for (int click = 0; click < 5 && !opened; ++click) {
      EXPECT_EQ(desktop_.Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3"), 0);
      opened = client.Send("wait menu 4000").ok;
    }
    ASSERT_TRUE(opened) << "no right click on the icon opened the menu";
    auto menu = Expect(client, "menu");
    EXPECT_EQ(Line(menu, "item 32776 "), "item 32776 enabled \"About...\"");
    EXPECT_EQ(Line(menu, "item 32773 "), "item 32773 grayed \"Start Lumivox Receiver\"");
    desktop_.Run("import -window root " + menu_shot);
    Picture with_menu;
    ASSERT_TRUE(platform::ui::LoadPicture(menu_shot, &with_menu));
    int changed = 0;
    for (std::size_t i = 0; i < screen.rgb.size() && i < with_menu.rgb.size(); ++i) changed += screen.rgb[i] != with_menu.rgb[i];
    EXPECT_GT(changed, 2000) << "the popup shows on the screen";
    KeepPicture("tray.png");
    KeepPicture("tray-menu.png");
    end_loop.done = Expect(client, "choose 32776").ok;
  });
  RunMessageLoop();
  driver.Join();
  ASSERT_TRUE(found);
  ASSERT_FALSE(frame.mouse.empty());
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
    RECT edit;
    dialog.GetDlgItem(1005)->GetWindowRect(&edit);
    std::string at = std::to_string((edit.left + edit.right) / 2) + " " + std::to_string((edit.top + edit.bottom) / 2);
    EXPECT_EQ(desktop_.Run("xdotool mousemove " + at + " click 1 key Up Up Up Down"), 0);
    Expect(client, "wait text 102 1005 \"7\"");
    EXPECT_NE(Line(Expect(client, "dialog 102"), "control 1020 ").find("pos=7"), std::string::npos);
    Expect(client, "key 102 esc");
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

// In a child of its own: the program starts its user interface afresh there.
TEST(NoDisplayTest, TheProgramSaysSoInOneLineAndFails) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    setenv("LUMIVOX_UI", "qt", 1);
    std::string helper = lvtest::TestBinaryDir() + "/ui_window_helper";
    execl(helper.c_str(), "lumivox-tray", "--app", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("lumivox-tray: no display"), std::string::npos) << text;
  EXPECT_NE(text.find("LUMIVOX_UI=headless"), std::string::npos) << text;
}

}  // namespace
