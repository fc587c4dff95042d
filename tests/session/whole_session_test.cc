// A whole session of the installed programs, as a user lives it: the build installed into a scratch
// prefix, an empty registry, and the installed lumivox-tray started on the headless backend. Only
// the control socket and the command line drive it: the first run and the automatic start, the
// receiver's own first scan with the broadcaster choice that restarts it, the statistics, a user
// scan, the settings, the signal source with a new scan, a disk warning, an upgrade announced and
// run, About, Stop and Start, a log-off, the tray host going and coming back, and STOP from a
// second process. Every step checks what the user sees (icon, menu, boxes, dialogs) and what the
// receiver and the outside programs did. The same session runs again on the Qt backend on a private
// X display with an XEmbed tray host, driven through the same control socket, where the tray icon's
// picture is checked on the screen at each state of the receiver.
#include <dirent.h>
#include <signal.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/ui/headless_client.h"
#include "platform/ui/ui_testing.h"
#include "tests/platform/ui/desktop.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::ui::HeadlessClient;

// A program of the installation started as a user's shell would, with the session's environment:
// its output and errors added to `output`, no input, in the root directory.
class Process : public lvtest::ChildProcess {
 public:
  Process(const std::vector<std::string>& argv, const std::string& output)
      : ChildProcess(argv, Options(output)) {}

 private:
  static lvtest::ChildOptions Options(const std::string& output) {
    lvtest::ChildOptions options;
    options.working_dir = "/";
    options.output_file = output;
    options.appends = true;
    options.errors_too = true;
    options.no_input = true;
    return options;
  }
};

enum class Backend { kHeadless, kQt };
void PrintTo(Backend backend, std::ostream* out) {
  *out << (backend == Backend::kQt ? "Qt" : "headless");
}

class WholeSessionTest : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::kQt) {
      desktop_ = &lvtest::Desktop::Shared();
      ASSERT_TRUE(desktop_->ok()) << "Xvfb did not start";
      ASSERT_TRUE(desktop_->StartTray()) << "trayer did not come up";
    }
    // Each session starts from an empty registry, also when the binary runs whole.
    win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenmoor");
    root_ = lvtest::ScratchDir() + "/session";
    fs::remove_all(root_);
    prefix_ = root_ + "/prefix";
    for (const char* component : {"controller", "standins", "plshared"}) {
      std::string command = std::string(LV_CMAKE_COMMAND) + " --install " + LV_BUILD_DIR +
                            " --prefix " + prefix_ + " --component " + component + " >/dev/null";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // The user's own folders; the registry and the runtime directory are the test's already.
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/home/.local/share").c_str(), 1);
    setenv("LUMIVOX_UI", GetParam() == Backend::kQt ? "qt" : "headless", 1);
    setenv("LUMIVOX_UI_CONTROL", "1", 1);
    setenv("LUMIVOX_TIME_SCALE", lvtest::TestTimeScale(), 1);
    // What the controller shows, in programs.log for a failure's story.
    setenv("LUMIVOX_UI_TRACE", "1", 1);
    install_ = root_ + "/home/.local/share/lumivox/receiver";
    log_ = root_ + "/programs.log";
  }

  // A receiver the session left running would serve the next one.
  void TearDown() override {
    if (!prefix_.empty()) Run({Program("lumivoxctl"), "close", "--force"});
  }

  std::string Program(const std::string& name) const { return prefix_ + "/bin/" + name; }

  // Runs an installed command-line program to its end; its exit code and output.
  int Run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    std::string out = root_ + "/run.out";
    fs::remove(out);
    Process process(argv, out);
    int code = process.Wait();
    if (output != nullptr) *output = lvtest::FileContents(out);
    return code;
  }

  HeadlessClient ConnectTo(pid_t pid) {
    std::string path = platform::ui::ControlSocketPathFor(pid);
    for (int i = 0; i < 600; ++i) {
      if (auto client = HeadlessClient::Connect(path)) return std::move(*client);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no control socket " << path;
    return std::move(*HeadlessClient::Connect(path));
  }

  // The control socket of the one program of the session other than the controller.
  std::optional<HeadlessClient> ConnectToOther(pid_t controller) {
    std::string dir = std::string(getenv("LUMIVOX_RUNTIME_DIR")) + "/ui";
    std::string mine = "headless-" + std::to_string(controller) + ".sock";
    for (int i = 0; i < 600; ++i) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename();
        if (name.rfind("headless-", 0) == 0 && name != mine) {
          if (auto client = HeadlessClient::Connect(entry.path())) return client;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  HeadlessClient::Reply Expect(HeadlessClient& client, const std::string& command) {
    HeadlessClient::Reply reply = client.Send(command);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.status;
    return reply;
  }

  // The box with caption `caption`, once it is open (a box that follows an answered one may come
  // before the answered one is gone).
  std::string Box(HeadlessClient& client, const std::string& caption) {
    for (int i = 0; i < 400; ++i) {
      for (const std::string& box : HeadlessClient::Lines(Expect(client, "boxes"), "box ")) {
        if (box.find("caption=\"" + caption + "\"") != std::string::npos) return box;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no box \"" << caption << "\"";
    return "";
  }

  // Answers the box with caption `caption`.
  void Answer(HeadlessClient& client, const std::string& caption, const std::string& button) {
    std::string box = Box(client, caption);
    if (!box.empty())
      Expect(client, "answer " + box.substr(4, box.find(' ', 4) - 4) + " " + button);
  }

  // Opens the popup menu, checks the enabled items against `enabled` and chooses `command` (0:
  // closes the menu without a command).
  void Choose(HeadlessClient& client, unsigned command, const std::vector<unsigned>& enabled) {
    Expect(client, "rclick");
    Expect(client, "wait menu 10000");
    std::vector<std::string> items = HeadlessClient::Lines(Expect(client, "menu"), "item ");
    std::vector<unsigned> seen;
    for (const std::string& item : items) {
      if (item.find(" enabled ") != std::string::npos)
        seen.push_back(static_cast<unsigned>(std::stoul(item.substr(5))));
    }
    EXPECT_EQ(seen, enabled) << "the menu when choosing " << command;
    Expect(client, command != 0 ? "choose " + std::to_string(command) : std::string("dismiss"));
  }

  std::string Control(HeadlessClient& client, const std::string& dialog, const std::string& id) {
    for (const std::string& line : Expect(client, "dialog " + dialog).lines) {
      if (line.rfind("control " + id + " ", 0) == 0) return line;
    }
    return "";
  }

  std::string Receiver() {
    std::string output;
    Run({Program("lumivoxctl"), "status"}, &output);
    return output;
  }

  // After a scan with a new table: the verdict, then the broadcasters to choose from.
  void ExpectVerdictAndChoice(HeadlessClient& tray, int rows) {
    std::string verdict = Box(tray, "Scan Channel Finish");
    EXPECT_NE(verdict.find("The new channel table will be used"), std::string::npos) << verdict;
    Answer(tray, "Scan Channel Finish", "ok");
    Expect(tray, "wait dialog 169 20000");
    std::string list = Control(tray, "169", "1053");
    EXPECT_NE(list.find("rows=" + std::to_string(rows)), std::string::npos) << list;
  }

  // The tray shows icon `id` (129 stopped, 131 running): through the control socket, and on the Qt
  // backend also on the screen, in the tray host's corner: the logo's blue and yellow, with the
  // red X across it when stopped and without it when running.
  void ExpectIcon(HeadlessClient& tray, int id) {
    Expect(tray, "wait icon " + std::to_string(id) + " 30000");
    if (desktop_ == nullptr) return;
    lvtest::TrayIconPixels icon;
    if (!lvtest::Eventually([&] { return IconShows(id, &icon); })) {
      ADD_FAILURE() << "the tray does not show icon " << id << " (" << icon
                    << "): " << lvtest::KeepFailedPicture("screen.png");
    }
  }

  // The icon the tray shows now, through the control socket (0: none).
  int TrayIcon(HeadlessClient& client) {
    for (const std::string& line : HeadlessClient::Lines(Expect(client, "tray"), "tray ")) {
      std::size_t at = line.find(" icon=");
      if (at != std::string::npos) return std::atoi(line.c_str() + at + 6);
    }
    return 0;
  }

  // Takes a screenshot and looks for icon `id` in the tray host's corner; where it is, once it is.
  bool IconShows(int id, lvtest::TrayIconPixels* icon) {
    platform::ui::Picture screen;
    *icon = desktop_->Screenshot("screen.png", &screen) ? lvtest::TrayIconOnScreen(screen)
                                                        : lvtest::TrayIconPixels{};
    if (!(id == 129 ? icon->Stopped() : icon->Running())) return false;
    icon_x_ = icon->x;
    icon_y_ = icon->y;
    return true;
  }

  // On the Qt backend: a right click on the icon opens the menu beside the tray, and its picture is
  // kept (build/tests/pictures, for docs/images) once it differs from the screen without it.
  void KeepMenuPicture(HeadlessClient& tray) {
    if (desktop_ == nullptr) return;
    const std::string beside_tray = "400x420+624+348";
    platform::ui::Picture without_menu;
    ASSERT_TRUE(desktop_->Screenshot("without-menu.png", &without_menu, beside_tray));
    ASSERT_TRUE(desktop_->RightClickUntil(icon_x_, icon_y_, [&] {
      return tray.Send("wait menu 10000").ok;
    })) << "no right click on the icon opened the menu";
    EXPECT_TRUE(desktop_->PopupShows(without_menu, "lumivox-tray-menu.png", beside_tray))
        << "the popup does not show beside the tray: "
        << lvtest::KeepFailedPicture("lumivox-tray-menu.png");
    lvtest::KeepPicture("lumivox-tray-menu.png");
    ASSERT_EQ(desktop_->Run("xdotool key Escape"), 0);
    Expect(tray, "wait nomenu 10000");
  }

  lvtest::Desktop* desktop_ = nullptr;
  int icon_x_ = 0, icon_y_ = 0;
  std::string root_, prefix_, install_, log_;
};

constexpr unsigned kStart = 32773, kStop = 32774, kSettings = 32771, kUpgrade = 32779,
                   kScan = 32775, kStatistics = 32778, kQuality = 32772, kSignalSource = 32781,
                   kSelect = 32782, kAbout = 32776;
const std::vector<unsigned> kRunningItems = {kStop,    kSettings,     kScan,   kStatistics,
                                             kQuality, kSignalSource, kSelect, kAbout};
const std::vector<unsigned> kStoppedItems = {kStart, kSelect, kAbout};

TEST_P(WholeSessionTest, AUserSessionFromTheFirstRunToStop) {
  Process tray({Program("lumivox-tray")}, log_);
  HeadlessClient ui = ConnectTo(tray.pid());

  // Launch: the crossed-out logo, every item grayed until the first start has ended. On the
  // session's fast clock that comes a few seconds in, so the menu is looked at first; a machine too
  // loaded to picture the icon by then has the stopped icon's picture checked at Stop below.
  Expect(ui, "wait icon 129 30000");
  Choose(ui, 0, {});
  if (desktop_ != nullptr) {
    lvtest::TrayIconPixels icon;
    EXPECT_TRUE(lvtest::Eventually([&] { return IconShows(129, &icon) || TrayIcon(ui) != 129; }))
        << "the tray does not show icon 129 (" << icon
        << "): " << lvtest::KeepFailedPicture("screen.png");
  }

  // The first run made the user's installation; the automatic start brings the receiver up, and
  // with no broadcaster table yet the receiver scans by itself, the progress shown.
  ExpectIcon(ui, 131);
  EXPECT_TRUE(fs::is_symlink(install_ + "/LvoxRcvr.exe"));
  EXPECT_NE(Receiver().find("receiver: ready"), std::string::npos);
  // (The progress dialog may have come and gone while the icon was looked at.)
  ExpectVerdictAndChoice(ui, 2);
  // The second broadcaster chosen: the receiver restarts with it first in the table.
  Expect(ui, "select 169 1053 1");
  Expect(ui, "press 169 1");
  Answer(ui, "Lumivox Select Broadcaster Channel", "ok");
  Expect(ui, "wait icon 129 20000");
  Expect(ui, "wait icon 131 20000");
  EXPECT_EQ(lvtest::FileContents(install_ + "/CONFIG/brdcstr.cfg").substr(0, 8), "LVXB    ");

  KeepMenuPicture(ui);

  // Statistics: the first block of figures at opening.
  Choose(ui, kStatistics, kRunningItems);
  Expect(ui, "wait dialog 143 10000");
  std::string text = Control(ui, "143", "1031");
  EXPECT_NE(text.find("Number of Files Received"), std::string::npos) << text;
  EXPECT_NE(text.find("Bit Error Rate"), std::string::npos) << text;
  Expect(ui, "press 143 1");
  Expect(ui, "wait nodialog 143 10000");

  // A user scan: the question, the progress, the verdict and the same two broadcasters.
  Choose(ui, kScan, kRunningItems);
  Answer(ui, "Lumivox Channel Scan Confirmation", "yes");
  Expect(ui, "wait dialog 138 20000");
  ExpectVerdictAndChoice(ui, 2);
  Expect(ui, "key 169 esc");
  Expect(ui, "wait nodialog 169 10000");

  // Settings: a new minimum, stored and sent to the receiver.
  Choose(ui, kSettings, kRunningItems);
  Expect(ui, "wait dialog 102 10000");
  Expect(ui, "set 102 1005 \"100\"");
  Expect(ui, "press 102 1");
  Expect(ui, "wait nodialog 102 10000");
  std::string stored;
  Run({Program("lumivox-reg"), "query", "HKLM\\SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLRE", "/v",
       "PLMinDiskSpace"},
      &stored);
  EXPECT_NE(stored.find("0x64"), std::string::npos) << stored;
  EXPECT_NE(Receiver().find("minimum free disk space: 100 MiB"), std::string::npos);

  // Signal source: the transport's setup program, cable chosen there, then a new scan finds the
  // cable's three broadcasters.
  Choose(ui, kSignalSource, kRunningItems);
  std::optional<HeadlessClient> setup = ConnectToOther(tray.pid());
  ASSERT_TRUE(setup.has_value()) << "the setup program did not come up";
  Expect(*setup, "wait dialog 100 10000");
  Expect(*setup, "select 100 1001 1");
  setup->Send("press 100 1");  // the program may end before it replies
  Box(ui, "Lumivox Signal Source");
  EXPECT_NE(lvtest::FileContents(install_ + "/icastdcd.ini").find("DefaultSource=1"),
            std::string::npos);
  Answer(ui, "Lumivox Signal Source", "yes");
  // The Scan Channels command follows, with its own question.
  Answer(ui, "Lumivox Channel Scan Confirmation", "yes");
  Expect(ui, "wait dialog 138 20000");
  ExpectVerdictAndChoice(ui, 3);
  Expect(ui, "key 169 esc");
  Expect(ui, "wait nodialog 169 10000");

  // A disk warning: a minimum 1 MiB short of the free space leaves 2 MB before it. Other programs
  // change the free space too; a try that met a disk with more room by then is made again.
  std::string warning;
  for (int attempt = 0; attempt < 5 && warning.empty(); ++attempt) {
    struct statvfs disk {};
    ASSERT_EQ(statvfs(install_.c_str(), &disk), 0);
    unsigned long long free_mib =
        static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize / (1024 * 1024);
    ASSERT_EQ(Run({Program("lumivoxctl"), "min-disk", std::to_string(free_mib - 1)}), 0);
    for (int i = 0; i < 60 && warning.empty(); ++i) {
      for (const std::string& box : HeadlessClient::Lines(Expect(ui, "boxes"), "box ")) {
        if (box.find("caption=\"Stop Reception\"") != std::string::npos) warning = box;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_NE(warning.find("remain before minimum free disk space is reached"), std::string::npos)
      << warning;
  Answer(ui, "Stop Reception", "ok");
  ASSERT_EQ(Run({Program("lumivoxctl"), "min-disk", "100"}), 0);
  // Other programs may have used the disk meanwhile, past the next marks: their warnings come
  // too, and a reception paused at the minimum resumes under the old minimum.
  bool paused = false, resumed = false;
  for (int i = 0; i < 40 || (paused && !resumed && i < 400); ++i) {
    for (const std::string& box : HeadlessClient::Lines(Expect(ui, "boxes"), "box ")) {
      bool pausing =
          box.find("caption=\"Pausing Lumivox Receiver Reception\"") != std::string::npos;
      bool resuming = box.find("caption=\"Resumed Reception\"") != std::string::npos;
      EXPECT_TRUE(pausing || resuming ||
                  box.find("caption=\"Stop Reception\"") != std::string::npos)
          << box;
      paused = paused || pausing;
      resumed = resumed || resuming;
      Expect(ui, "answer " + box.substr(4, box.find(' ', 4) - 4) + " ok");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(paused, resumed);

  // An upgrade announced: the item is enabled once, and the upgrade program says what it would do.
  ASSERT_EQ(Run({Program("lumivoxctl"), "announce-upgrade"}), 0);
  std::vector<unsigned> with_upgrade = kRunningItems;
  with_upgrade.insert(with_upgrade.begin() + 2, kUpgrade);
  Choose(ui, kUpgrade, with_upgrade);
  std::optional<HeadlessClient> upgrade = ConnectToOther(tray.pid());
  ASSERT_TRUE(upgrade.has_value()) << "the upgrade program did not come up";
  std::string upgrade_box = Box(*upgrade, "Lumivox Receiver Upgrade");
  EXPECT_NE(upgrade_box.find("Lumivox-Receiver-1.1"), std::string::npos) << upgrade_box;
  upgrade->Send("answer top ok");

  // About: the controller's version and the VBI stack's, from the installed VBISRV32.exe.
  Choose(ui, kAbout, kRunningItems);
  Expect(ui, "wait dialog 100 10000");
  EXPECT_NE(Control(ui, "100", "1051").find("text=\"B05.00o\""), std::string::npos);
  EXPECT_NE(Control(ui, "100", "1014").find("text=\"VBI Stack version  2.1\""), std::string::npos);
  Expect(ui, "key 100 esc");
  Expect(ui, "wait nodialog 100 10000");

  // Stop asks, then closes the receiver in order; Start brings it back.
  Choose(ui, kStop, kRunningItems);
  Answer(ui, "Stop Lumivox Receiver Confirmation", "yes");
  ExpectIcon(ui, 129);
  EXPECT_NE(Receiver().find("receiver: not reachable"), std::string::npos);
  Choose(ui, kStart, kStoppedItems);
  ExpectIcon(ui, 131);
  EXPECT_NE(Receiver().find("receiver: ready"), std::string::npos);

  // A log-off leaves the controller and the receiver running. It has been handled once the window
  // thread takes the next command.
  ASSERT_EQ(kill(tray.pid(), SIGHUP), 0);
  Choose(ui, 0, kRunningItems);
  EXPECT_TRUE(tray.Running());
  ExpectIcon(ui, 131);
  EXPECT_NE(Receiver().find("receiver: ready"), std::string::npos);

  // The panel goes away and comes back (at a logon): the icon comes back with its picture.
  if (desktop_ != nullptr) {
    // The picture on the screen tells: the new host shows the icon only if it is added anew.
    desktop_->StopTray();
    lvtest::TrayIconPixels icon;
    EXPECT_TRUE(lvtest::Eventually([&] { return !IconShows(131, &icon); }))
        << "the icon stays on the screen without its tray host";
    ASSERT_TRUE(desktop_->StartTray());
  } else {
    Expect(ui, "taskbar gone");
    Expect(ui, "wait notray 10000");
    Expect(ui, "taskbar created");
  }
  ExpectIcon(ui, 131);

  // STOP from a second process: the receiver is closed in order and the controller ends.
  EXPECT_EQ(Run({Program("lumivox-tray"), "STOP"}), 0);
  EXPECT_EQ(tray.Wait(), 0) << lvtest::FileContents(log_);
  EXPECT_NE(Receiver().find("receiver: not reachable"), std::string::npos);

  // The launcher list heard of the session's start and end and of every start and stop, in order.
  std::string launcher = lvtest::FileContents(install_ + "/launcher.log");
  std::vector<std::string> switches;
  std::istringstream lines(launcher);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    switches.push_back(line.substr(line.rfind(' ') + 1));
  }
  // (The ordered end of an external stop closes the receiver without telling the list.)
  EXPECT_EQ(switches, (std::vector<std::string>{"/BOOTUP", "/START", "/STOP", "/START", "/STOP",
                                                "/START", "/SHUTDOWN"}))
      << launcher;
}

INSTANTIATE_TEST_SUITE_P(Backends, WholeSessionTest,
                         testing::Values(Backend::kHeadless, Backend::kQt),
                         [](const testing::TestParamInfo<Backend>& info) {
                           return info.param == Backend::kQt ? "Qt" : "Headless";
                         });

}  // namespace
