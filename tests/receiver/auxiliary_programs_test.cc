// The launcher list, the upgrade announcement and command, the quality meter and the double-click
// program, against the real outside programs (LaunchLog.exe, Upgrade.exe, Quality.exe) on the
// headless backend: what is started, with which command line and in which directory, and the
// messages when a value cannot be read or a program does not start.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_frame.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/registry/registry.h"
#include "platform/runtime_dir.h"
#include "platform/ui/headless_client.h"
#include "platform/ui/ui_core.h"
#include "receiver/launcher.h"
#include "shared/config/config_item.h"
#include "tests/platform/ui/headless_fixture.h"
#include "tests/receiver/receiver_test_support.h"
#include "tests/support/test_support.h"

namespace {

using lvtest::Driver;
using lvtest::Expect;
using lvtest::HeadlessClient;
using lvtest::Line;
using Lines = std::vector<std::string>;

// Limits every polling loop below. A loop returns as soon as its condition holds, so the full 30
// seconds pass only when something did not happen.
constexpr auto kHangGuard = std::chrono::seconds(30);
constexpr const char* kProductKey = "SOFTWARE\\Brenmoor\\Lumivox Receiver";

using lvtest::SetNumberItem;
using lvtest::SetTextItem;

std::string Program(const char* name) {
  return lvtest::ProgramDir() + "/" + name;
}

// Changes only A to Z, whatever the locale is; other bytes, such as those of UTF-8 text, pass
// through as they are.
std::string Lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Process ids of the programs of this user whose control socket is open, other than this test's.
std::set<pid_t> ProgramsWithASocket() {
  std::set<pid_t> pids;
  std::string dir, error;
  // Without the directory there is no socket to find, and the callers treat an empty set as "none
  // running".
  if (!platform::RuntimeSubdirectory("ui", &dir, &error)) return pids;
  if (DIR* listing = opendir(dir.c_str())) {
    while (dirent* entry = readdir(listing)) {
      int pid = 0;
      // This process is left out because TearDown kills every process in the returned set; with
      // its own id there, the test would end itself.
      if (sscanf(entry->d_name, "headless-%d.sock", &pid) == 1 && pid != getpid()) {
        pids.insert(pid);
      }
    }
    closedir(listing);
  }
  return pids;
}

// The argv of process `pid` and its working directory, as the system sees them.
Lines CommandLineOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  Lines argv;
  // The system ends each argument with a zero byte, so splitting at zeros gives back the exact
  // arguments, including those with spaces inside.
  for (std::string argument; std::getline(file, argument, '\0');) argv.push_back(argument);
  return argv;
}

std::string WorkingDirectoryOf(pid_t pid) {
  std::error_code ignored;
  // A process that has already gone gives an empty string through the error code instead of an
  // exception, and the caller's comparison then fails normally.
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ignored).string();
}

// Runs the tray frame inside the test process against an emptied product key and a fresh
// installation directory, while the outside programs are real processes. Tests observe those
// programs through launcher.log, their control sockets or /proc, and the controller's own message
// boxes through DescribeState or OneBox.
class AuxiliaryProgramsTest : public lvtest::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    // Every test starts from an empty product key, also when the whole binary runs in one process.
    win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, kProductKey);
    install_ = lvtest::ScratchDir() + "/Install";
    // Removes a launcher.log or Quality.exe link left by an earlier test; an old log would satisfy
    // LogOnceItHolds before the new program has written anything.
    std::filesystem::remove_all(install_);
    std::filesystem::create_directories(install_);
    // Has to follow the deletion of the product key above, which would take this value with it.
    SetTextItem("\\PLM", "FullPath", install_);
    module_ = std::make_unique<CTrayModule>();
    frame_ = std::make_unique<CMainFrame>();
    ASSERT_TRUE(frame_->LoadFrame(IDR_MAINFRAME));
    // The menu flags are reached through a global accessor and can outlive one test, so they go
    // back to an empty set before each.
    TheMenuEnableState().Restore(MenuFlagSet{});
  }
  void TearDown() override {
    // The frame goes before the module, the reverse of the order in which SetUp created them.
    frame_.reset();
    module_.reset();
    // Ends programs that a failed test left open. Otherwise they would keep running, and their
    // sockets would appear in the sets that later tests take.
    for (pid_t pid : ProgramsWithASocket()) kill(pid, SIGKILL);
  }

  std::string LogPath() const { return install_ + "/launcher.log"; }

  // The lines of launcher.log once it holds `count` of them, without their time stamps.
  Lines LogOnceItHolds(std::size_t count) const {
    // The file is read from the start in each pass, because a program may append between two
    // reads. On timeout the lines found so far are returned, so the caller's comparison shows what
    // is missing. More than `count` lines are returned too if they are there, which exposes a
    // program that should not have started.
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    Lines lines;
    do {
      lines.clear();
      std::ifstream log(LogPath());
      for (std::string line; std::getline(log, line);) {
        // Lines may end in CR LF; getline removes only the LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "2026-12-24 21:30:00.123 /START": the date and the time, then the arguments.
        std::size_t after_time = line.find(' ', line.find(' ') + 1);
        // In the example the spaces are at positions 10 and 23, so the text from 24 on, "/START",
        // is kept. A line with fewer than two spaces, such as one still being written, is kept
        // whole.
        lines.push_back(after_time == std::string::npos ? line : line.substr(after_time + 1));
      }
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return lines;
  }

  // The one outside program with a control socket that was not there before, once it is.
  static std::optional<pid_t> NewProgram(const std::set<pid_t>& before) {
    // `before` must be taken before the program is started. If it were taken afterwards, the new
    // process could already be in it and would be waited for in vain.
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < until) {
      for (pid_t pid : ProgramsWithASocket()) {
        if (before.count(pid) == 0) return pid;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // Sends the command that ends program `pid` (its reply may be lost with the program) and waits
  // for its end; false when it did not end.
  static bool EndsAfter(HeadlessClient& client, const std::string& command, pid_t pid) {
    client.Send(command);
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < until) {
      // Signal 0 delivers nothing and only asks whether the process exists. A child that has
      // exited still exists for this check until its parent has collected it.
      if (kill(pid, 0) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Tries again until a connection succeeds, because finding the name of a socket does not prove
  // that the program accepts connections yet.
  static std::optional<HeadlessClient> Connect(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < until) {
      if (auto client = HeadlessClient::Connect(platform::ui::ControlSocketPathFor(pid))) {
        return client;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // Runs `step` on this (the user-interface) thread while a driver expects exactly one box and
  // closes it; the box's line, or "" when none came.
  std::string OneBox(const std::function<void()>& step) {
    // `step` does not return while its box is open, so the driver must be running before `step` is
    // called. `box` is written by the driver and may be read only after Join.
    std::string box;
    Driver driver([&](HeadlessClient& client) {
      Expect(client, "wait box");
      box = Line(Expect(client, "boxes"), "box ");
      Expect(client, "answer top ok");
    });
    step();
    driver.Join();
    // The driver answers one box only; any that is still open here was not expected.
    EXPECT_EQ(platform::ui::DescribeState("boxes"), "") << "no second box";
    return box;
  }

  std::string FrameOwner() const {
    char text[32];
    // The space at the end belongs to the match: without it, owner 0x1 would also be found in a
    // line that says 0x12. The longest text, with 16 hex digits, is 25 characters and fits the
    // buffer.
    snprintf(text, sizeof text, "owner=0x%lx ",
             static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(frame_->m_hWnd)));
    return text;
  }

  std::string install_;
  std::unique_ptr<CTrayModule> module_;
  std::unique_ptr<CMainFrame> frame_;
};

// --- The launcher list --------------------------------------------------------------------------

TEST_F(AuxiliaryProgramsTest, TheListEndsAtTheFirstMissingValueAndSkipsEmptyOnes) {
  // The quotes keep the program path in one piece, even when the directory has a space in its
  // name.
  const std::string log = "\"" + Program("LaunchLog.exe") + "\"";
  SetTextItem("\\PLLAUNCHER", "Launcher0", log + " First");
  SetTextItem("\\PLLAUNCHER", "Launcher1", "");
  SetTextItem("\\PLLAUNCHER", "Launcher2", log + " Second -Q");
  // Launcher3 is not set, so the list ends there and this entry must not run. Launcher1 above
  // exists but is empty, which only skips it.
  SetTextItem("\\PLLAUNCHER", "Launcher4", log + " AfterTheGap");
  EXPECT_EQ(RunLauncher("/STOP"), 1u);
  Lines first = LogOnceItHolds(2);
  std::sort(first.begin(), first.end());  // started one after the other, they log in any order
  EXPECT_EQ(first, (Lines{"First /STOP", "Second -Q /STOP"})) << "case kept, switch last";
  EXPECT_EQ(RunLauncher("/BOOTUP"), 1u);
  Lines both = LogOnceItHolds(4);
  // Stops here when lines are missing, because the iterators below would otherwise point past the
  // end of the vector.
  ASSERT_EQ(both.size(), 4u);
  // Only the second pair is sorted. The first pair stays in front, which lets the next check prove
  // that the second call's lines were appended after it.
  std::sort(both.begin() + 2, both.end());
  EXPECT_EQ(Lines(both.begin() + 2, both.end()), (Lines{"First /BOOTUP", "Second -Q /BOOTUP"}))
      << "the second call's programs come after the first call's";
}

TEST_F(AuxiliaryProgramsTest, WithoutTheFirstValueNothingStarts) {
  const std::string log = "\"" + Program("LaunchLog.exe") + "\"";
  SetTextItem("\\PLLAUNCHER", "Launcher1", log + " NotListed");
  EXPECT_EQ(RunLauncher("/START"), 1u);
  // A program that starts only now, so that a wrongly started one would have logged before it.
  SetTextItem("\\PLLAUNCHER", "Launcher0", log + " Listed");
  // Emptied so that the second call cannot start NotListed. If that name shows up in the log, it
  // came from the first call.
  SetTextItem("\\PLLAUNCHER", "Launcher1", "");
  EXPECT_EQ(RunLauncher("/STOP"), 1u);
  EXPECT_EQ(LogOnceItHolds(1), (Lines{"Listed /STOP"}));
}

TEST_F(AuxiliaryProgramsTest, AProgramThatDoesNotStartStopsNoneOfTheOthers) {
  SetTextItem("\\PLLAUNCHER", "Launcher0", install_ + "/NoSuchProgram.exe");
  SetTextItem("\\PLLAUNCHER", "Launcher1", "\"" + Program("LaunchLog.exe") + "\"");
  // The result is 1 although Launcher0 cannot start, so it does not tell the caller whether each
  // program ran.
  EXPECT_EQ(RunLauncher("/SHUTDOWN"), 1u);
  // The command line holds nothing but the program, so the switch is its only argument.
  EXPECT_EQ(LogOnceItHolds(1), (Lines{"/SHUTDOWN"}));
  EXPECT_EQ(platform::ui::DescribeState("boxes"), "")
      << "a launcher program that fails says nothing";
}

// --- The upgrade announcement and command --------------------------------------------------------

TEST_F(AuxiliaryProgramsTest, AnAnnouncementEnablesUpgradeOnceUntilTheCommandUsesIt) {
  // A path that does not exist makes the later command fail, which shows that the announcement is
  // used up by the attempt and not by a successful start.
  SetTextItem("\\PLSYSTRAY", "PLUpgradeProgram", install_ + "/NoSuchUpgrade.exe");
  frame_->SendMessage(WM_CHECK_UPGRADE, 0, 0);
  EXPECT_FALSE(TheMenuEnableState().UpgradeEnabled.load()) << "nothing announced yet";
  // Another process announces twice, closing its handle each time: the frame keeps the event.
  for (int i = 0; i < 2; ++i) {
    win::HANDLE announcer =
        win::CreateEventA(nullptr, win::FALSE, win::FALSE, "PLSYSTRAY_UPGRADE_AVAILABLE");
    ASSERT_NE(announcer, nullptr);
    // The event was there before this call, so the frame holds a handle to it. That handle keeps
    // the signal alive when the announcer closes its own.
    EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
    // The event is either set or not and does not count, so the second signal changes nothing
    // while the first is still pending.
    win::SetEvent(announcer);
    win::CloseHandle(announcer);
  }
  EXPECT_EQ(frame_->SendMessage(WM_CHECK_UPGRADE, 0, 0), 0);
  EXPECT_TRUE(TheMenuEnableState().UpgradeEnabled.load());
  // The box text is not compared here, but OneBox is still needed: without a driver to answer the
  // failure box, SendMessage would not return.
  OneBox([&] { frame_->SendMessage(win::WM_COMMAND, ID_TRAY_UPGRADE, 0); });
  EXPECT_FALSE(TheMenuEnableState().UpgradeEnabled.load()) << "used up even though it failed";
  frame_->SendMessage(WM_CHECK_UPGRADE, 0, 0);
  EXPECT_FALSE(TheMenuEnableState().UpgradeEnabled.load())
      << "two signals before the check are one announcement";
}

TEST_F(AuxiliaryProgramsTest, TheUpgradeProgramStartsWithItsCommandLineAsItIs) {
  SetTextItem("\\PLSYSTRAY", "PLUpgradeProgram",
              "\"" + Program("Upgrade.exe") + "\" Lumivox-1.1 /KeepCase");
  // Set directly, so that this test does not depend on the announcement event.
  TheMenuEnableState().UpgradeEnabled = true;
  const std::set<pid_t> before = ProgramsWithASocket();
  frame_->SendMessage(win::WM_COMMAND, ID_TRAY_UPGRADE, 0);
  EXPECT_FALSE(TheMenuEnableState().UpgradeEnabled.load());
  std::optional<pid_t> upgrade = NewProgram(before);
  ASSERT_TRUE(upgrade.has_value());
  auto client = Connect(*upgrade);
  ASSERT_TRUE(client.has_value());
  Expect(*client, "wait box");
  // The arguments must arrive with their capitals, unlike those of the quality meter and the
  // double-click program, which are put into lower case.
  EXPECT_NE(Line(Expect(*client, "boxes"), "box ")
                .find("install the upgrade Lumivox-1.1 /KeepCase into " + install_ + "."),
            std::string::npos);
  EXPECT_TRUE(EndsAfter(*client, "answer top ok", *upgrade));
  EXPECT_EQ(platform::ui::DescribeState("boxes"), "") << "the controller itself says nothing";
}

// --- Failures of the upgrade, quality meter and double-click commands ---------------------------

struct FailureCase {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores and
  // must be unique in the list.
  const char* name;
  win::UINT command;       // WM_COMMAND id, or 0 for the double click
  const char* value_name;  // the value set to a program that does not exist; null: none
  // Read only when value_name is set; null otherwise.
  const char* subkey;
  bool remove_full_path;
  const char* box;  // what the box shows
};

// GoogleTest finds this by argument type and prints the case by name instead of dumping the bytes
// of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

class CommandFailureTest : public AuxiliaryProgramsTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CommandFailureTest, ShowsItsMessageOwnedByTheFrame) {
  const FailureCase& c = GetParam();
  // Cases without a value name rely on SetUp having emptied the product key: the value is then
  // absent, which is the unreadable case.
  if (c.value_name != nullptr) SetTextItem(c.subkey, c.value_name, install_ + "/Missing.exe -X");
  if (c.remove_full_path) {
    // Takes away the FullPath that SetUp stored, so the quality meter has no directory to start
    // from.
    win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, (std::string(kProductKey) + "\\PLM").c_str());
  }
  std::string box = OneBox([&] {
    if (c.command == 0) {
      frame_->SendMessage(WM_RUN_DBLCLICK_PROGRAM, 0, 0);
    } else {
      frame_->SendMessage(win::WM_COMMAND, c.command, 0);
    }
  });
  // Owner, type, buttons and caption are matched as one continuous piece, so they must all belong
  // to the same box and come in this order.
  EXPECT_NE(box.find(FrameOwner() + "type=0x1010 buttons=ok " + c.box), std::string::npos) << box;
}

// QualityMeterMissing needs no settings: FullPath is valid, but the installation directory is
// empty because only QualityMeterTest puts a Quality.exe into it.
INSTANTIATE_TEST_SUITE_P(
    Failures, CommandFailureTest,
    ::testing::Values(FailureCase{"UpgradeUnreadable", ID_TRAY_UPGRADE, nullptr, nullptr, false,
                                  "caption=\"Cannot Read Registry\""},
                      FailureCase{"UpgradeDoesNotStart", ID_TRAY_UPGRADE, "PLUpgradeProgram",
                                  "\\PLSYSTRAY", false, "caption=\"Upgrade Failed\""},
                      FailureCase{"QualityMeterWithoutFullPath", ID_TRAY_QUALITY_METER, nullptr,
                                  nullptr, true, "caption=\"Failed To Read Registry\""},
                      FailureCase{"QualityMeterMissing", ID_TRAY_QUALITY_METER, nullptr, nullptr,
                                  false, "caption=\"Unable To Start Program\""},
                      FailureCase{"DoubleClickUnreadable", 0, nullptr, nullptr, false,
                                  "caption=\"Cannot Read Registry\""},
                      FailureCase{"DoubleClickDoesNotStart", 0, "PLLaunchOnDoubleClick",
                                  "\\PLSYSTRAY", false, "caption=\"Application Failed\""}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// --- The quality meter ---------------------------------------------------------------------------

struct QualityCase {
  const char* name;
  // Without a value nothing is stored, so the meter is started with the registry item absent. The
  // same holds for the transport library.
  std::optional<win::DWORD> data_channel;
  std::optional<std::string> transport_library;
  // The whole argument as the meter must receive it, prefix included; transport_shown is the text
  // in its dialog, which differs from the argument when the name is empty.
  const char* channel_argument;
  const char* transport_argument;
  const char* transport_shown;
};

void PrintTo(const QualityCase& c, std::ostream* out) {
  *out << c.name;
}

class QualityMeterTest : public AuxiliaryProgramsTest,
                         public ::testing::WithParamInterface<QualityCase> {};

TEST_P(QualityMeterTest, StartsInTheInstallationDirectoryWithTheLineInLowerCase) {
  const QualityCase& c = GetParam();
  // SetUp made the directory empty, and the meter is started from the installation directory, so
  // the real program is linked into it.
  std::filesystem::create_symlink(Program("Quality.exe"), install_ + "/Quality.exe");
  if (c.data_channel) SetNumberItem("\\PLRE", "PLB8DataChannel", *c.data_channel);
  if (c.transport_library) SetTextItem("\\PLRE\\DCD_0", "PLTransportDllName", *c.transport_library);
  const std::set<pid_t> before = ProgramsWithASocket();
  frame_->SendMessage(win::WM_COMMAND, ID_TRAY_QUALITY_METER, 0);
  std::optional<pid_t> meter = NewProgram(before);
  ASSERT_TRUE(meter.has_value());
  auto client = Connect(*meter);
  ASSERT_TRUE(client.has_value());
  // The first argument has the whole path in lower case and a backslash before the program name.
  // It is the text of the command line, not the name of the file on disk.
  EXPECT_EQ(CommandLineOf(*meter),
            (Lines{Lowered(install_) + "\\quality.exe", c.channel_argument, c.transport_argument}));
  // The system reports the directory with symbolic links resolved, so the expected path has to be
  // resolved as well.
  EXPECT_EQ(WorkingDirectoryOf(*meter), std::filesystem::canonical(install_).string());
  Expect(*client, "wait dialog 100");
  auto dialog = Expect(*client, "dialog 100");
  // Adding 2 skips the "-d" prefix: "-d3" leaves "3", which must come directly after the opening
  // quote.
  EXPECT_NE(Line(dialog, "control 1001 ").find(std::string("text=\"") + (c.channel_argument + 2)),
            std::string::npos);
  EXPECT_NE(Line(dialog, "control 1002 ").find(std::string("text=\"") + c.transport_shown + "\""),
            std::string::npos);
  // Pressing control 2 of dialog 100 ends the meter, so none is left running for the next case.
  EXPECT_TRUE(EndsAfter(*client, "press 100 2", *meter));
  EXPECT_EQ(platform::ui::DescribeState("boxes"), "");
}

// 4294967295 is the largest 32-bit value; it shows that the channel is written as unsigned, since
// a signed conversion would give "-d-1". With no library stored, "-t" is still passed, with
// nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Items, QualityMeterTest,
    ::testing::Values(QualityCase{"AsStored", 3, "NABTSD32.DLL", "-d3", "-tnabtsd32.dll",
                                  "nabtsd32.dll"},
                      QualityCase{"NoDataChannelGivesChannelZero", std::nullopt, "TransCas.dll",
                                  "-d0", "-ttranscas.dll", "transcas.dll"},
                      QualityCase{"NoTransportLibraryGivesAnEmptyName", 4294967295u, std::nullopt,
                                  "-d4294967295", "-t", "(none)"}),
    [](const ::testing::TestParamInfo<QualityCase>& info) { return std::string(info.param.name); });

// --- The double-click program --------------------------------------------------------------------

TEST_F(AuxiliaryProgramsTest, TheDoubleClickProgramGetsItsLineInLowerCase) {
  SetTextItem("\\PLSYSTRAY", "PLLaunchOnDoubleClick",
              "\"" + Program("LaunchLog.exe") + "\" DoubleClick /ANY");
  EXPECT_EQ(frame_->SendMessage(WM_RUN_DBLCLICK_PROGRAM, 0, 0), 0);
  // The log shows the arguments as the program received them: both "DoubleClick" and "/ANY" were
  // changed before the start.
  EXPECT_EQ(LogOnceItHolds(1), (Lines{"doubleclick /any"}));
}

}  // namespace
