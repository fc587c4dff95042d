// lumivox-tray on a private X display with an XEmbed tray host: the crossed-out icon shows in the
// tray, a right click on it opens the menu with every item grayed, and a second controller ends at
// once. The pictures are checked on screenshots; the menu's item states through the control socket.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

  std::string shot = ScratchPicture("lumivox-tray.png");
  Picture screen;
  int x = 0, y = 0;
  ASSERT_TRUE(Eventually([&] {
    return desktop.Run("import -window root " + shot) == 0 &&
           platform::ui::LoadPicture(shot, &screen) && FindStoppedIcon(screen, &x, &y);
  })) << "the crossed-out icon never showed in the tray: "
      << shot;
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

}  // namespace
