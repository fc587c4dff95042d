// lumivox-tray on a private X display with an XEmbed tray host: the crossed-out icon shows in the
// tray, a right click on it opens the menu with every item grayed, and a second controller ends at
// once. The pictures are checked on screenshots; the menu's item states through the control socket.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/ui/headless_client.h"
#include "platform/ui/ui_testing.h"
#include "tests/app/program.h"
#include "tests/platform/ui/desktop.h"
#include "tests/platform/ui/headless_fixture.h"
#include "tests/platform/ui/session_bus.h"

namespace {

using lvtest::Eventually;
using lvtest::Expect;
using lvtest::HeadlessClient;
using lvtest::KeepFailedPicture;
using lvtest::KeepPicture;
using lvtest::Line;
using lvtest::TrayIconPixels;
using lvtest::TrayProcess;
using platform::ui::Picture;

// Takes screenshot `name` and looks for the crossed-out icon in the tray area.
bool StoppedIconShows(const lvtest::Desktop& desktop, const std::string& name,
                      Picture* screen = nullptr, TrayIconPixels* icon = nullptr) {
  Picture own_screen;
  TrayIconPixels own_icon;
  Picture& shot = screen != nullptr ? *screen : own_screen;
  TrayIconPixels& found = icon != nullptr ? *icon : own_icon;
  found = desktop.Screenshot(name, &shot) ? lvtest::TrayIconOnScreen(shot) : TrayIconPixels{};
  return found.Stopped();
}

// Waits until screenshot `name` shows the crossed-out icon.
testing::AssertionResult StoppedIconComes(const lvtest::Desktop& desktop, const std::string& name,
                                          Picture* screen = nullptr,
                                          TrayIconPixels* icon = nullptr) {
  TrayIconPixels own_icon;
  TrayIconPixels& found = icon != nullptr ? *icon : own_icon;
  if (Eventually([&] { return StoppedIconShows(desktop, name, screen, &found); })) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the crossed-out icon never showed in the tray (" << found
                                     << "): " << KeepFailedPicture(name);
}

TEST(TrayDesktopTest, TheStoppedIconShowsItsGrayedMenuAndASecondControllerEndsAtOnce) {
  lvtest::Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << "Xvfb did not start";
  // The controller adds its icon once, at start; the tray host must own the tray by then.
  ASSERT_TRUE(desktop.StartTray()) << "trayer did not come up";
  const std::vector<std::string> env = {"LUMIVOX_UI=qt", "LUMIVOX_UI_CONTROL=1"};
  TrayProcess tray({}, env);
  auto client = tray.Connect();
  ASSERT_TRUE(client.has_value());
  Expect(*client, "wait icon 129 30000");

  Picture screen;
  TrayIconPixels icon;
  ASSERT_TRUE(StoppedIconComes(desktop, "lumivox-tray.png", &screen, &icon));
  KeepPicture("lumivox-tray.png");

  ASSERT_TRUE(desktop.RightClickUntil(icon.x, icon.y, [&] {
    return client->Send("wait menu 10000").ok;
  })) << "no right click on the icon opened the menu";
  auto items = HeadlessClient::Lines(Expect(*client, "menu"), "item ");
  ASSERT_EQ(items.size(), 10u);
  for (const std::string& item : items) EXPECT_NE(item.find(" grayed "), std::string::npos) << item;
  // (lumivox-tray-menu.png is the whole session's, the running controller's menu.)
  EXPECT_TRUE(desktop.PopupShows(screen, "lumivox-tray-stopped-menu.png"))
      << "the popup does not show on the screen: "
      << KeepFailedPicture("lumivox-tray-stopped-menu.png");
  KeepPicture("lumivox-tray-stopped-menu.png");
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
    EXPECT_TRUE(StoppedIconComes(desktop, "tray-host.png"))
        << "in the tray host that came " << round;
    desktop.StopTray();
    EXPECT_TRUE(Eventually([&] { return !StoppedIconShows(desktop, "tray-host.png"); }));
  }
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
  // A private session bus with Debian's StatusNotifierItem watcher and a standalone tray host at
  // the bottom of the screen, as KDE Plasma or GNOME with the AppIndicator extension has them.
  lvtest::SessionBus host;
  ASSERT_FALSE(host.address().empty()) << "dbus-daemon did not start";
  ASSERT_TRUE(host.StartWatcher() && host.StartHost());
  ASSERT_TRUE(Eventually([&] { return host.HostRegistered(); }))
      << "the tray host did not register";
  std::string trace = lvtest::ScratchDir() + "/sni-trace.txt";
  TrayProcess tray({},
                   {"LUMIVOX_UI=qt", "LUMIVOX_UI_CONTROL=1", "LUMIVOX_UI_TRACE=1",
                    "DBUS_SESSION_BUS_ADDRESS=" + host.address()},
                   trace);
  auto client = tray.Connect();
  ASSERT_TRUE(client.has_value());
  Expect(*client, "wait icon 129 30000");
  Picture screen;
  TrayIconPixels icon;
  ASSERT_TRUE(StoppedIconComes(desktop, "lumivox-tray-sni.png", &screen, &icon));
  // The host asks for the menu as it opens it: the frame's own popup fills it, every item grayed.
  // Its trace line comes after `after` (the first popup filled the menu when the icon was made).
  std::size_t opened = std::string::npos;
  auto host_opens_menu = [&](const std::function<std::size_t(const std::string&)>& after) {
    return Eventually(
        [&] {
          const std::string text = lvtest::FileContents(trace);
          const std::size_t last = text.rfind("menu open at ");
          if (last == std::string::npos || last <= after(text)) return false;
          opened = last;
          return true;
        },
        10);
  };
  auto first = [](const std::string& text) { return text.find("menu open at "); };
  ASSERT_TRUE(desktop.RightClickUntil(icon.x, icon.y, [&] { return host_opens_menu(first); }))
      << "no right click on the icon opened the host's menu";
  auto items = LastMenuItems(lvtest::FileContents(trace));
  ASSERT_EQ(items.size(), 10u) << lvtest::FileContents(trace);
  for (const std::string& item : items) EXPECT_NE(item.find("(grayed)"), std::string::npos) << item;
  ASSERT_TRUE(desktop.PopupShows(screen, "lumivox-tray-sni-menu.png"))
      << "the host does not show the menu: " << KeepFailedPicture("lumivox-tray-sni-menu.png");
  KeepPicture("lumivox-tray-sni-menu.png");
  ASSERT_EQ(desktop.Run("xdotool key Escape"), 0);
  Picture now;
  ASSERT_TRUE(Eventually([&] {
    return desktop.Screenshot("lumivox-tray-sni-closed.png", &now) &&
           lvtest::ChangedPixels(screen, now) < 2000;
  })) << "the host's menu does not close: "
      << KeepFailedPicture("lumivox-tray-sni-closed.png");

  // An announced upgrade enables its item; chosen in the host's menu, it reaches the frame, which
  // finds no upgrade program and says so.
  std::string announce = lvtest::ProgramDir() + "/lumivoxctl announce-upgrade >/dev/null";
  ASSERT_EQ(system(announce.c_str()), 0);
  const std::size_t before = opened;
  auto previous = [&](const std::string&) { return before; };
  ASSERT_TRUE(desktop.RightClickUntil(icon.x, icon.y, [&] { return host_opens_menu(previous); }))
      << "no right click on the icon opened the host's menu again";
  items = LastMenuItems(lvtest::FileContents(trace));
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items[3], "32779") << "Upgrade enabled";
  // The keys go to the menu once the screen shows it.
  ASSERT_TRUE(desktop.PopupShows(screen, "lumivox-tray-sni-menu-again.png"))
      << "the host does not show the menu again: "
      << KeepFailedPicture("lumivox-tray-sni-menu-again.png");
  ASSERT_EQ(desktop.Run("xdotool key Down Return"), 0);
  Expect(*client, "wait box 20000");
  EXPECT_NE(Line(Expect(*client, "boxes"), "box ").find("caption=\"Cannot Read Registry\""),
            std::string::npos);
  Expect(*client, "answer top ok");
}

}  // namespace
