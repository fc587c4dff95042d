// lumivox-tray.exe, the controller built for Windows, under Wine on a private X display with an
// XEmbed tray host: Wine's notification area docks the icon in the tray, where it shows crossed
// out while no receiver runs; a right click on it opens the native popup menu on the screen, which
// Escape closes; a second controller finds the first one's window and ends at once; the end of
// the Wine session reaches the controller as the end of the Windows session, and its icon goes.
// With the Windows receiver the icon runs, and Stop (with its box answered) and Start from the
// menu end the receiver's process and start it again. The pictures are checked on screenshots, as
// for the Qt backend; what a user does to the native windows beyond the mouse (a menu's keys, a
// box's button) a program of the prefix does (LUMIVOX_WIN32_USER), as X's keys reach a box on
// Wine's desktop only now and then.
//
// The Windows programs are those of LUMIVOX_WINDOWS_BIN (the Windows build's bin/); the tests run
// one at a time in a Wine prefix of their own (LUMIVOX_WINEPREFIX), as every program of a prefix
// shares its window list and the tray of the display that its desktop process met first.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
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
    // The controller runs in its Windows 95 kind, as on Linux, whatever version Wine reports.
    // The Windows programs keep their registry and runtime folder in the prefix, not where this
    // test process keeps its own; their trace tells what they did.
    env_ = {"WINEPREFIX=" + prefix_,       "WINEDEBUG=-all",     "WINEDLLOVERRIDES=mscoree,mshtml=",
            "LUMIVOX_OS_VERSION=C3B60004", "LUMIVOX_UI_TRACE=1", "LUMIVOX_REGISTRY",
            "LUMIVOX_RUNTIME_DIR"};
  }
  ~Wine() { EndAll(); }

  // Why the tests cannot run here, or "" when they can.
  std::string Missing() const {
    if (bin_.empty() || prefix_.empty())
      return "LUMIVOX_WINDOWS_BIN and LUMIVOX_WINEPREFIX name no Windows build";
    if (!std::filesystem::exists(Setting("LUMIVOX_WIN32_USER")))
      return "LUMIVOX_WIN32_USER names no helper program";
    if (!std::filesystem::exists(bin_ + "/lumivox-tray.exe"))
      return bin_ + "/lumivox-tray.exe is missing";
    return "";
  }

  // Makes the prefix, once (its services then start without inheriting a test's pipes).
  bool Boot() {
    ChildProcess boot({kWine, "wineboot", "-i"}, Options(lvtest::ScratchDir() + "/wineboot.txt"));
    return boot.Wait(std::chrono::seconds(120)) == 0;
  }

  // Runs a program of Wine's own (reg, regedit) to its end; its exit status.
  int Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kWine};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess program(argv, Options(lvtest::ScratchDir() + "/wine-run.txt"));
    return program.Wait(std::chrono::seconds(120));
  }

  // The installation's registry values, as the installer writes them, with no delay before the
  // receiver starts, and as its installation directory a new folder of the test's that links the
  // Windows build's programs (the receiver writes its settings there).
  bool ImportDefaults() {
    const std::string install = lvtest::ScratchDir() + "/install";
    std::error_code error;
    std::filesystem::create_directories(install, error);
    for (const auto& entry : std::filesystem::directory_iterator(bin_, error)) {
      if (entry.is_regular_file())
        std::filesystem::create_symlink(entry.path(),
                                        install + "/" + entry.path().filename().string(), error);
    }
    std::string escaped = "Z:";
    for (char c : install) escaped += c == '/' ? std::string("\\\\") : std::string(1, c);
    std::string text = lvtest::FileContents(LV_REGISTRY_DEFAULTS);
    for (std::size_t at; (at = text.find("@FULLPATH@")) != std::string::npos;)
      text.replace(at, 10, escaped);
    const std::string delay = "\"StartupDelay\"=dword:00000005";
    if (text.find(delay) == std::string::npos) return false;
    text.replace(text.find(delay), delay.size(), "\"StartupDelay\"=dword:00000000");
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string file = lvtest::ScratchDir() + "/defaults.reg";
    lvtest::WriteFile(file, crlf);
    return Run({"regedit", "/s", "Z:" + file}) == 0;
  }

  // Runs the Windows build's user of the prefix's windows (tests/platform/ui/win32_user_helper.cc)
  // with `args`; its exit status, its complaints in `output`.
  int User(const std::vector<std::string>& args, const std::string& output) {
    std::vector<std::string> argv{kWine, Setting("LUMIVOX_WIN32_USER")};
    argv.insert(argv.end(), args.begin(), args.end());
    // It finds the build's DLLs where the build's programs find them, beside them in bin/.
    ChildOptions options = Options(output);
    std::string path = "WINEPATH=Z:";
    for (char c : bin_) path += c == '/' ? '\\' : c;
    options.env.push_back(path);
    ChildProcess user(argv, options);
    return user.Wait(std::chrono::seconds(120));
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
    // Every test is the controller's first run in the prefix: the product's key goes (when the
    // key is not there, reg says so and fails, which is as good).
    wine_.Run({"reg", "delete", "HKLM\\SOFTWARE\\Brenmoor", "/f"});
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

  // The place of the top-level window titled `title` on the screen, as ImageMagick's geometry
  // ("WxH+X+Y"), once it shows; "" when it does not come.
  std::string WindowGeometry(const std::string& title) {
    const std::string out = lvtest::ScratchDir() + "/geometry.txt";
    std::string geometry;
    Eventually([&] {
      if (desktop_.Run("xdotool search --onlyvisible --name '" + title +
                       "' getwindowgeometry --shell >" + out + " 2>/dev/null") != 0)
        return false;
      std::map<std::string, std::string> values;
      std::istringstream lines(lvtest::FileContents(out));
      for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
      }
      if (values["WIDTH"].empty() || values["WIDTH"] == "1") return false;
      geometry = values["WIDTH"] + "x" + values["HEIGHT"] + "+" + values["X"] + "+" + values["Y"];
      return true;
    });
    return geometry;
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

TEST_F(TrayWin32DesktopTest, WithTheWindowsReceiverTheFirstScanShowsItsDialogAndTheIconRuns) {
  ASSERT_TRUE(wine_.ImportDefaults())
      << lvtest::FileContents(lvtest::ScratchDir() + "/wine-run.txt");
  ChildProcess tray = wine_.Start("lumivox-tray.exe", trace_);
  // The receiver starts at once, and its first run scans the channels in the dialog of its
  // template: gray face, dark labels, and the progress bar's blocks.
  const std::string scan = WindowGeometry("Lumivox Receiver Channel Scan");
  ASSERT_NE(scan, "") << "the channel scan dialog never showed: " << lvtest::FileContents(trace_);
  // Shown once the screen has it: mostly the gray face, with dark labels on it.
  Picture dialog;
  auto face = [](unsigned c) {
    return (c >> 16) >= 0xD0 && ((c >> 8) & 0xFF) >= 0xD0 && (c & 0xFF) >= 0xD0;
  };
  auto dark = [](unsigned c) {
    return (c >> 16) < 0x50 && ((c >> 8) & 0xFF) < 0x50 && (c & 0xFF) < 0x50;
  };
  EXPECT_TRUE(Eventually([&] {
    return desktop_.Screenshot("win32-dialog-138.png", &dialog, scan) &&
           lvtest::CountPixels(dialog, face) >= dialog.width * dialog.height / 2 &&
           lvtest::CountPixels(dialog, dark) >= 50;
  })) << "the dialog does not show its face and labels: "
      << KeepFailedPicture("win32-dialog-138.png");
  KeepPicture("win32-dialog-138.png");
  // The receiver runs: the icon without its red X.
  Picture screen;
  TrayIconPixels icon;
  EXPECT_TRUE(IconComes("win32-tray-running.png", &TrayIconPixels::Running, &screen, &icon));
  KeepPicture("win32-tray-running.png");
}

TEST_F(TrayWin32DesktopTest, StopAndStartFromTheMenuEndTheReceiverAndStartItAgain) {
  ASSERT_TRUE(wine_.ImportDefaults())
      << lvtest::FileContents(lvtest::ScratchDir() + "/wine-run.txt");
  // No first scan, whose dialog would hold the menu's entries.
  lvtest::WriteFile(lvtest::ScratchDir() + "/install/LvoxRcvr.ini", "[scan]\r\nautoscan=0\r\n");
  ChildProcess tray = wine_.Start("lumivox-tray.exe", trace_);
  const std::string said = lvtest::ScratchDir() + "/user.txt";
  auto receiver_runs = [&] { return wine_.User({"running", "LvoxRcvr.exe"}, said) == 0; };
  Picture screen;
  TrayIconPixels icon;
  ASSERT_TRUE(IconComes("win32-stop-running.png", &TrayIconPixels::Running, &screen, &icon));
  ASSERT_TRUE(Eventually(receiver_runs))
      << lvtest::FileContents(said) << lvtest::FileContents(trace_);

  // Chooses item `position` of the icon's menu, once a right click has opened it.
  auto choose = [&](int position, const std::string& picture) {
    Picture before;
    ASSERT_TRUE(desktop_.Screenshot(picture, &before));
    ASSERT_TRUE(desktop_.RightClickUntil(icon.x, icon.y,
                                         [&] { return desktop_.PopupShows(before, picture); }))
        << "no right click on the icon opened a menu: " << KeepFailedPicture(picture);
    ASSERT_EQ(wine_.User({"choose", std::to_string(position)}, said), 0)
        << lvtest::FileContents(said);
  };
  // The menu's first two items (resources/menus.cc), and the box's Yes button (IDYES).
  constexpr int kStartItem = 0, kStopItem = 1, kYes = 6;

  ASSERT_NO_FATAL_FAILURE(choose(kStopItem, "win32-stop-menu.png"));
  ASSERT_EQ(
      wine_.User({"answer", "Stop Lumivox Receiver Confirmation", std::to_string(kYes)}, said), 0)
      << lvtest::FileContents(said) << lvtest::FileContents(trace_);
  EXPECT_TRUE(IconComes("win32-stop-stopped.png", &TrayIconPixels::Stopped, &screen, &icon));
  EXPECT_TRUE(Eventually([&] { return !receiver_runs(); }))
      << "the receiver goes on after Stop: " << lvtest::FileContents(trace_);

  ASSERT_NO_FATAL_FAILURE(choose(kStartItem, "win32-start-menu.png"));
  EXPECT_TRUE(IconComes("win32-start-running.png", &TrayIconPixels::Running, &screen, &icon));
  EXPECT_TRUE(Eventually(receiver_runs))
      << "no receiver runs after Start: " << lvtest::FileContents(trace_);
  EXPECT_TRUE(tray.Running());
}

}  // namespace
