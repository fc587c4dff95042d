// lumivox-tray on a private X display with an XEmbed tray host: the crossed-out icon shows in the
// tray, a right click on it opens the menu with every item grayed, and a second controller ends at
// once. The pictures are checked on screenshots; the menu's item states through the control socket.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ui/headless_client.h"
#include "platform/ui/ui_testing.h"
#include "tests/app/program.h"
#include "tests/platform/ui/desktop.h"
#include "tests/platform/ui/headless_fixture.h"

namespace {

using lvtest::Eventually;
using lvtest::Expect;
using lvtest::HeadlessClient;
using lvtest::Line;
using lvtest::TrayProcess;
using platform::ui::Picture;

bool IsRed(unsigned c) {
  return (c >> 16) > 0xB0 && ((c >> 8) & 0xFF) < 0x70 && (c & 0xFF) < 0x70;
}
bool IsBlue(unsigned c) {
  return (c >> 16) < 0x40 && ((c >> 8) & 0xFF) < 0x40 && (c & 0xFF) > 0xC0;
}
bool IsYellow(unsigned c) {
  return (c >> 16) > 0xE0 && ((c >> 8) & 0xFF) > 0xE0 && (c & 0xFF) < 0x40;
}

// The stopped icon in the tray area (the screen's bottom-right corner): the logo's blue and yellow
// with the red of the X across it. Its centre, when enough of both are there.
bool FindStoppedIcon(const Picture& screen, int* x, int* y) {
  long sx = 0, sy = 0, logo = 0, red = 0;
  for (int j = std::max(0, screen.height - 60); j < screen.height; ++j) {
    for (int i = std::max(0, screen.width - 200); i < screen.width; ++i) {
      unsigned c = screen.At(i, j);
      bool is_logo = IsBlue(c) || IsYellow(c);
      if (is_logo || IsRed(c)) {
        sx += i;
        sy += j;
      }
      logo += is_logo;
      red += IsRed(c);
    }
  }
  if (logo < 10 || red < 10) return false;
  *x = static_cast<int>(sx / (logo + red));
  *y = static_cast<int>(sy / (logo + red));
  return true;
}

std::string ScratchPicture(const std::string& name) {
  return lvtest::ScratchDir() + "/" + name;
}

void KeepPicture(const std::string& name) {
  std::string dir = lvtest::TestBinaryDir() + "/pictures";
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  std::filesystem::copy_file(ScratchPicture(name), dir + "/" + name,
                             std::filesystem::copy_options::overwrite_existing, ignored);
}

// Takes a screenshot `name` and looks for the crossed-out icon in the tray area; its centre.
bool StoppedIconShows(lvtest::Desktop& desktop, const std::string& name, Picture* screen = nullptr,
                      int* x = nullptr, int* y = nullptr) {
  std::string shot = ScratchPicture(name);
  Picture own;
  int own_x = 0, own_y = 0;
  return desktop.Run("import -window root " + shot) == 0 &&
         platform::ui::LoadPicture(shot, screen != nullptr ? screen : &own) &&
         FindStoppedIcon(screen != nullptr ? *screen : own, x != nullptr ? x : &own_x,
                         y != nullptr ? y : &own_y);
}

TEST(TrayDesktopTest, TheStoppedIconShowsItsGrayedMenuAndASecondControllerEndsAtOnce) {
  lvtest::Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << "Xvfb did not start";
  ASSERT_TRUE(desktop.StartTray());
  // The controller adds its icon once, at start; the tray host must own the tray by then.
  ASSERT_TRUE(Eventually([&] {
    return desktop.Run("xdotool search --classname trayer >/dev/null 2>&1") == 0;
  })) << "trayer did not come up";
  const std::vector<std::string> env = {"LUMIVOX_UI=qt", "LUMIVOX_UI_CONTROL=1"};
  TrayProcess tray({}, env);
  auto client = tray.Connect();
  ASSERT_TRUE(client.has_value());
  Expect(*client, "wait icon 129 30000");

  Picture screen;
  int x = 0, y = 0;
  ASSERT_TRUE(Eventually([&] {
    return StoppedIconShows(desktop, "lumivox-tray.png", &screen, &x, &y);
  })) << "the crossed-out icon never showed in the tray";
  KeepPicture("lumivox-tray.png");

  ASSERT_EQ(
      desktop.Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3"),
      0);
  Expect(*client, "wait menu");
  auto items = HeadlessClient::Lines(Expect(*client, "menu"), "item ");
  ASSERT_EQ(items.size(), 10u);
  for (const std::string& item : items) EXPECT_NE(item.find(" grayed "), std::string::npos) << item;
  std::string menu_shot = ScratchPicture("lumivox-tray-menu.png");
  Picture with_menu;
  ASSERT_EQ(desktop.Run("import -window root " + menu_shot), 0);
  ASSERT_TRUE(platform::ui::LoadPicture(menu_shot, &with_menu));
  int changed = 0;
  for (std::size_t i = 0; i < screen.rgb.size() && i < with_menu.rgb.size(); ++i)
    changed += screen.rgb[i] != with_menu.rgb[i];
  EXPECT_GT(changed, 2000) << "the popup shows on the screen";
  KeepPicture("lumivox-tray-menu.png");
  Expect(*client, "dismiss");

  TrayProcess second({}, env);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(tray.Signal(SIGTERM), 0);
}

TEST(TrayDesktopTest, ATrayHostThatComesAfterTheControllerOrComesAgainShowsTheIcon) {
  lvtest::Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << "Xvfb did not start";
  // No tray host yet: the controller's first icon is refused.
  TrayProcess tray({}, {"LUMIVOX_UI=qt", "LUMIVOX_UI_CONTROL=1"});
  auto client = tray.Connect();
  ASSERT_TRUE(client.has_value());
  Expect(*client, "wait window Quenby 30000");
  EXPECT_TRUE(HeadlessClient::Lines(Expect(*client, "tray"), "tray ").empty());

  for (const char* round : {"first", "again"}) {
    ASSERT_TRUE(desktop.StartTray());
    Expect(*client, "wait icon 129 30000");
    EXPECT_TRUE(Eventually([&] { return StoppedIconShows(desktop, "tray-host.png"); }))
        << "the icon never showed in the tray host that came " << round;
    desktop.StopTray();
    EXPECT_TRUE(Eventually([&] { return !StoppedIconShows(desktop, "tray-host.png"); }));
  }
}

// A private session bus with Debian's StatusNotifierItem watcher and a standalone tray host at the
// bottom of the screen, as KDE Plasma or GNOME with the AppIndicator extension has them.
class StatusNotifierHost {
 public:
  StatusNotifierHost() {
    FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (daemon == nullptr) return;
    char line[512] = {};
    if (fgets(line, sizeof line, daemon) != nullptr) address_ = line;
    if (fgets(line, sizeof line, daemon) != nullptr) bus_ = atoi(line);
    pclose(daemon);
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    if (address_.empty()) return;
    watcher_ = Spawn({"status-notifier-watcher"});
    host_ = Spawn({"gtk-sni-tray-standalone", "--bottom", "--end"});
  }
  ~StatusNotifierHost() {
    for (pid_t pid : {host_, watcher_, bus_}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, WNOHANG);
    }
  }
  const std::string& address() const { return address_; }
  // Whether the host has told the watcher that it shows items.
  bool Ready() const {
    std::string command =
        "DBUS_SESSION_BUS_ADDRESS='" + address_ +
        "' dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher "
        "/StatusNotifierWatcher org.freedesktop.DBus.Properties.Get "
        "string:org.kde.StatusNotifierWatcher string:IsStatusNotifierHostRegistered 2>/dev/null "
        "| grep -q 'boolean true'";
    return system(command.c_str()) == 0;
  }

 private:
  pid_t Spawn(std::vector<const char*> argv) {
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      argv.push_back(nullptr);
      execvp(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    return pid;
  }

  std::string address_;
  pid_t bus_ = -1;
  pid_t watcher_ = -1;
  pid_t host_ = -1;
};

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The items of the last menu the program opened, from its trace: "32773(grayed)" or "32779".
std::vector<std::string> LastMenuItems(const std::string& trace) {
  std::size_t open = trace.rfind("menu open at ");
  if (open == std::string::npos) return {};
  std::size_t colon = trace.find(':', open);
  std::istringstream items(trace.substr(colon + 1, trace.find('\n', open) - colon - 1));
  std::vector<std::string> out;
  for (std::string item; items >> item;) {
    if (item != "|") out.push_back(item);
  }
  return out;
}

TEST(TrayDesktopTest, AStatusNotifierHostShowsTheExportedMenuAndItsChoiceReachesTheFrame) {
  lvtest::Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << "Xvfb did not start";
  StatusNotifierHost host;
  ASSERT_FALSE(host.address().empty()) << "dbus-daemon did not start";
  ASSERT_TRUE(Eventually([&] { return host.Ready(); })) << "the tray host did not register";
  std::string trace = ScratchPicture("sni-trace.txt");
  TrayProcess tray({},
                   {"LUMIVOX_UI=qt", "LUMIVOX_UI_CONTROL=1", "LUMIVOX_UI_TRACE=1",
                    "DBUS_SESSION_BUS_ADDRESS=" + host.address()},
                   trace);
  auto client = tray.Connect();
  ASSERT_TRUE(client.has_value());
  Expect(*client, "wait icon 129 30000");
  Picture screen;
  int x = 0, y = 0;
  ASSERT_TRUE(Eventually([&] {
    return StoppedIconShows(desktop, "lumivox-tray-sni.png", &screen, &x, &y);
  })) << "the crossed-out icon never showed in the tray host";
  std::string at = std::to_string(x) + " " + std::to_string(y);

  // The host asks for the menu as it opens it: the frame's own popup fills it, every item grayed.
  std::size_t opened = std::string::npos;
  ASSERT_EQ(desktop.Run("xdotool mousemove " + at + " click 3"), 0);
  ASSERT_TRUE(Eventually([&] {
    std::string text = FileText(trace);
    std::size_t last = text.rfind("menu open at ");
    // The first popup filled the menu when the icon was made; this is the host's.
    if (last == std::string::npos || last == text.find("menu open at ")) return false;
    opened = last;
    return true;
  }));
  auto items = LastMenuItems(FileText(trace));
  ASSERT_EQ(items.size(), 10u) << FileText(trace);
  for (const std::string& item : items) EXPECT_NE(item.find("(grayed)"), std::string::npos) << item;
  std::string menu_shot = ScratchPicture("lumivox-tray-sni-menu.png");
  Picture with_menu;
  ASSERT_TRUE(Eventually([&] {
    if (desktop.Run("import -window root " + menu_shot) != 0 ||
        !platform::ui::LoadPicture(menu_shot, &with_menu)) {
      return false;
    }
    int changed = 0;
    for (std::size_t i = 0; i < screen.rgb.size() && i < with_menu.rgb.size(); ++i)
      changed += screen.rgb[i] != with_menu.rgb[i];
    return changed > 2000;
  })) << "the host shows the menu";
  KeepPicture("lumivox-tray-sni-menu.png");
  ASSERT_EQ(desktop.Run("xdotool key Escape"), 0);

  // An announced upgrade enables its item; chosen in the host's menu, it reaches the frame, which
  // finds no upgrade program and says so.
  std::string announce = lvtest::ProgramDir() + "/lumivoxctl announce-upgrade >/dev/null";
  ASSERT_EQ(system(announce.c_str()), 0);
  ASSERT_EQ(desktop.Run("xdotool mousemove " + at + " click 3"), 0);
  ASSERT_TRUE(Eventually([&] { return FileText(trace).rfind("menu open at ") > opened; }));
  items = LastMenuItems(FileText(trace));
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items[3], "32779") << "Upgrade enabled";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(desktop.Run("xdotool key Down Return"), 0);
  Expect(*client, "wait box 20000");
  EXPECT_NE(Line(Expect(*client, "boxes"), "box ").find("caption=\"Cannot Read Registry\""),
            std::string::npos);
  Expect(*client, "answer top ok");
}

}  // namespace
