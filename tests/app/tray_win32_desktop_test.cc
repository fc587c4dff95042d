// lumivox-tray.exe, the controller built for Windows, under Wine on a private X display with an
// XEmbed tray host: Wine's notification area docks the icon in the tray, where it shows crossed
// out while no receiver runs; a right click on it opens the native popup menu on the screen, which
// Escape closes; a second controller finds the first one's window and ends at once; the end of
// the Wine session reaches the controller as the end of the Windows session, and its icon goes.
// The pictures are checked on screenshots, as for the Qt backend.
//
// The Windows programs are those of LUMIVOX_WINDOWS_BIN (the Windows build's bin/); the tests run
// one at a time in a Wine prefix of their own (LUMIVOX_WINEPREFIX), as every program of a prefix
// shares its window list and the tray of the display that its desktop process met first.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/ui/desktop.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

using lvtest::ChildOptions;
using lvtest::ChildProcess;
using lvtest::Eventually;
using lvtest::KeepFailedPicture;
using lvtest::KeepPicture;
using lvtest::TrayIconPixels;
using platform::ui::Picture;

constexpr char kWine[] = "/usr/lib/wine/wine64";
constexpr char kWineServer[] = "/usr/lib/wine/wineserver";

std::string Setting(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

// The prefix's programs, started and ended from here; the prefix is made on first use.
class Wine {
 public:
  Wine() : bin_(Setting("LUMIVOX_WINDOWS_BIN")), prefix_(Setting("LUMIVOX_WINEPREFIX")) {
    env_ = {"WINEPREFIX=" + prefix_, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
  }
  ~Wine() { EndAll(); }

  // Why the tests cannot run here, or "" when they can.
  std::string Missing() const {
    if (bin_.empty() || prefix_.empty())
      return "LUMIVOX_WINDOWS_BIN and LUMIVOX_WINEPREFIX name no Windows build";
    if (!std::filesystem::exists(bin_ + "/lumivox-tray.exe"))
      return bin_ + "/lumivox-tray.exe is missing";
    return "";
  }

  // Makes the prefix, once (its services then start without inheriting a test's pipes).
  bool Boot() {
    ChildProcess boot({kWine, "wineboot", "-i"}, Options(lvtest::ScratchDir() + "/wineboot.txt"));
    return boot.Wait(std::chrono::seconds(120)) == 0;
  }

  ChildProcess Start(const std::string& program, const std::string& output) {
    return ChildProcess({kWine, bin_ + "/" + program}, Options(output));
  }

  // Ends the Windows session: every top-level window hears WM_QUERYENDSESSION and WM_ENDSESSION.
  int EndSession() {
    ChildProcess end({kWine, "wineboot", "--end-session"}, Options("/dev/null"));
    return end.Wait(std::chrono::seconds(60));
  }

  // Ends every program of the prefix and its server, so that the next test meets none of them.
  void EndAll() {
    ChildProcess kill({kWineServer, "-k"}, Options("/dev/null"));
    kill.Wait();
    ChildProcess wait({kWineServer, "-w"}, Options("/dev/null"));
    wait.Wait();
  }

 private:
  ChildOptions Options(const std::string& output) const {
    ChildOptions options;
    options.env = env_;
    options.output_file = output;
    options.errors_too = true;
    options.no_input = true;
    return options;
  }

  std::string bin_, prefix_;
  std::vector<std::string> env_;
};

class TrayWin32DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.ok()) << "Xvfb did not start";
    const std::string missing = wine_.Missing();
    ASSERT_EQ(missing, "");
    // The icon is added once, at start: the tray host must own the tray by then.
    ASSERT_TRUE(desktop_.StartTray()) << "trayer did not come up";
    ASSERT_TRUE(wine_.Boot()) << lvtest::FileContents(lvtest::ScratchDir() + "/wineboot.txt");
  }

  // Waits until screenshot `name` shows the icon as `shows` wants it.
  testing::AssertionResult IconComes(const std::string& name, bool (TrayIconPixels::*shows)() const,
                                     Picture* screen, TrayIconPixels* icon) {
    const bool came = Eventually([&] {
      *icon =
          desktop_.Screenshot(name, screen) ? lvtest::TrayIconOnScreen(*screen) : TrayIconPixels{};
      return ((*icon).*shows)();
    });
    if (came) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the icon did not show in the tray as expected (" << *icon
                                       << "): " << KeepFailedPicture(name) << "\n"
                                       << lvtest::FileContents(trace_);
  }

  lvtest::Desktop desktop_;
  Wine wine_;
  const std::string trace_ = lvtest::ScratchDir() + "/lumivox-tray.txt";
};

TEST_F(TrayWin32DesktopTest, TheStoppedIconShowsItsNativeMenuAndASecondControllerEndsAtOnce) {
  ChildProcess tray = wine_.Start("lumivox-tray.exe", trace_);
  Picture screen;
  TrayIconPixels icon;
  ASSERT_TRUE(IconComes("win32-tray.png", &TrayIconPixels::Stopped, &screen, &icon));
  KeepPicture("win32-tray.png");

  ASSERT_TRUE(desktop_.RightClickUntil(
      icon.x, icon.y, [&] { return desktop_.PopupShows(screen, "win32-tray-menu.png"); }))
      << "no right click on the icon opened a menu on the screen: "
      << KeepFailedPicture("win32-tray-menu.png");
  KeepPicture("win32-tray-menu.png");
  ASSERT_EQ(desktop_.Run("xdotool key Escape"), 0);
  Picture now;
  EXPECT_TRUE(Eventually([&] {
    return desktop_.Screenshot("win32-tray-closed.png", &now) &&
           lvtest::ChangedPixels(screen, now) < 2000;
  })) << "the menu does not close: "
      << KeepFailedPicture("win32-tray-closed.png");

  ChildProcess second = wine_.Start("lumivox-tray.exe", lvtest::ScratchDir() + "/second.txt");
  EXPECT_EQ(second.Wait(), 0) << lvtest::FileContents(lvtest::ScratchDir() + "/second.txt");
  EXPECT_TRUE(tray.Running()) << "the first controller goes on";
}

TEST_F(TrayWin32DesktopTest, TheEndOfTheSessionEndsTheControllerAndTakesItsIcon) {
  ChildProcess tray = wine_.Start("lumivox-tray.exe", trace_);
  Picture screen;
  TrayIconPixels icon;
  ASSERT_TRUE(IconComes("win32-tray-session.png", &TrayIconPixels::Stopped, &screen, &icon));
  EXPECT_EQ(wine_.EndSession(), 0);
  EXPECT_EQ(tray.Wait(), 0) << lvtest::FileContents(trace_);
  EXPECT_TRUE(Eventually([&] {
    return !lvtest::TrayIconOnScreen(
                desktop_.Screenshot("win32-tray-ended.png", &screen) ? screen : Picture{})
                .Stopped();
  })) << "the icon stays in the tray: "
      << KeepFailedPicture("win32-tray-ended.png");
}

}  // namespace
