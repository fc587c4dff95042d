// The Signal Source command against the real setup programs: which program each transport name
// runs, the blocking wait, and what a changed, unchanged or refused source does to icastdcd.ini and
// the broadcaster table.
#include "scan/signal_source.h"

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "app/tray_app.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/ui_testing.h"
#include "scan/channel_scan_dlg.h"
#include "tests/scan/scan_fixture.h"
#include "tests/support/test_support.h"

namespace {

using lvtest::Driver;
using lvtest::Expect;
using lvtest::HeadlessClient;
using lvtest::Line;

// Set at namespace scope so that the call runs before main, and so before the first test. The
// value itself is not read in this file.
const bool kTimeScaled = lvtest::ScaleTestTime();

// `osKind` matters for the NABTS transport only: OsNt gives the 32-bit program, OsWindows95 and 0
// the 16-bit one.
struct ProgramCase {
  const char* name;
  const char* transport;
  win::DWORD osKind;
  const char* program;  // null: none
};

// Needs neither frame nor installation, since SetupProgramFor is given all it decides on and
// returns a path relative to the installation, or null.
class SetupProgramChoiceTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(SetupProgramChoiceTest, TheTransportNameChoosesTheProgram) {
  const char* program = SetupProgramFor(GetParam().transport, GetParam().osKind);
  if (GetParam().program == nullptr) {
    EXPECT_EQ(program, nullptr);
  } else {
    EXPECT_STREQ(program, GetParam().program);
  }
}

// Case is ignored, and the transport's name has to be a beginning of the known name, not the
// reverse: "trans" is enough for setupcas.exe, while NABTSD32.DLLX is one letter longer than the
// known name and gets no program. "trans" also begins TRANSDES.DLL, but that name in full has
// none.
INSTANTIATE_TEST_SUITE_P(
    Transports, SetupProgramChoiceTest,
    testing::Values(
        ProgramCase{"TranscasUpperCase", "TRANSCAS.DLL", 0, "ICASTDCD\\setupcas.exe"},
        ProgramCase{"TranscasMixedCase", "TransCas.Dll", OsNt, "ICASTDCD\\setupcas.exe"},
        ProgramCase{"TranscasPrefix", "trans", 0, "ICASTDCD\\setupcas.exe"},
        ProgramCase{"NabtsOnWindows95", "NABTSD32.DLL", OsWindows95, "WC200\\mcstup16.exe"},
        ProgramCase{"NabtsLowerCaseOnNt", "nabtsd32.dll", OsNt, "WC200\\mcstup32.exe"},
        ProgramCase{"EmptyNameIsAPrefixOfNabts", "", 0, "WC200\\mcstup16.exe"},
        ProgramCase{"TransdesHasNone", "TRANSDES.DLL", 0, nullptr},
        ProgramCase{"LongerThanNabtsHasNone", "NABTSD32.DLLX", 0, nullptr},
        ProgramCase{"OtherNameHasNone", "VBI.DLL", 0, nullptr}),
    [](const testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

// A button that ends the setup program: the program may be gone before its reply is written.
void PressClosing(HeadlessClient& setup, const std::string& command) {
  HeadlessClient::Reply reply = setup.Send(command);
  EXPECT_TRUE(reply.ok || reply.status == "connection lost") << command << ": " << reply.status;
}

// Stands for a table from an earlier scan. The tests only ask whether it is still there, byte for
// byte.
constexpr const char* kTable = "LVXA     5  100\r\nLVXB     33  200\r\n";
// DefaultSource=1 is the row "Cable" in the setup program. The entries around it are there to show
// that a rewrite changes this one value and keeps the rest of the file.
constexpr const char* kSettings =
    "[Tuner]\r\nBand=UHF\r\n[ICASTDCD]\r\nDefaultSource=1\r\nPort=2\r\n";

// Two programs take part: the setup program, a process of its own with its own control socket, and
// the controller's frame in the test process, whose command waits for that program to end. The
// user therefore acts from a driver and talks first to the one, then to the other.
class SignalSourceTest : public lvtest::ScanTest {
 protected:
  // The base's SetUp goes first, since it empties and creates install_ and makes the frame that is
  // used below.
  void SetUp() override {
    ScanTest::SetUp();
    for (const char* program :
         {"WC200/mcstup32.exe", "WC200/mcstup16.exe", "ICASTDCD/setupcas.exe"}) {
      std::filesystem::path link = std::filesystem::path(install_) / program;
      std::filesystem::create_directories(link.parent_path());
      // Links to the built programs, so a test can take a program out of its installation without
      // touching the build.
      std::filesystem::create_symlink(lvtest::ProgramDir() + "/" + program, link);
    }
    // The size of the array bounds the copy and keeps it terminated. With this name the command
    // runs setupcas.exe unless a test puts in another.
    std::snprintf(frame_->Receiver().TransportDllName, sizeof frame_->Receiver().TransportDllName,
                  "%s", "TRANSCAS.DLL");
    WriteTable(kTable);
  }

  std::string SettingsPath() const { return install_ + "/icastdcd.ini"; }
  void WriteSettings(const std::string& bytes) const { lvtest::WriteFile(SettingsPath(), bytes); }
  std::string SettingsBytes() const { return lvtest::FileContents(SettingsPath()); }

  // The control socket of the setup program that runs now (the only one besides ours).
  static std::optional<HeadlessClient> ConnectToSetupProgram() {
    // The sockets of all programs lie in one folder, so ours gives the place to search: from
    // "/run/ui/a.sock" the folder is "/run/ui".
    const std::string ours = platform::ui::ControlSocketPath();
    const std::string folder = ours.substr(0, ours.rfind('/'));
    // The program needs time to start and open its socket, so the folder is read again every 10
    // ms, for 20 s at most.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
          std::string path = folder + "/" + entry->d_name;
          // The length is tested before the ending is cut off, because size() - 5 would wrap
          // around for a shorter path and make substr throw.
          if (path == ours || path.size() < 5 || path.substr(path.size() - 5) != ".sock") continue;
          // A socket file that nobody answers on yet is passed over and tried again in the next
          // round.
          if (auto client = HeadlessClient::Connect(path)) {
            // The directory handle does not close itself, so it is closed on this way out as well
            // as after the loop.
            closedir(dir);
            return client;
          }
        }
        closedir(dir);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // Runs the command; `setup` plays the user of the setup program, `controller` afterwards the
  // user of the controller (its questions).
  void Run(
      std::function<void(HeadlessClient&)> setup,
      std::function<void(HeadlessClient&)> controller = [](HeadlessClient&) {}) {
    // Started before the command, which blocks this thread until the setup program has ended.
    Driver user([&](HeadlessClient& ours) {
      auto program = ConnectToSetupProgram();
      // A failed ASSERT leaves the lambda, so the empty optional is not used below.
      ASSERT_TRUE(program.has_value()) << "no setup program ran";
      Expect(*program, lvtest::Wait("dialog 100"));
      setup(*program);
      // Only after `setup`, because the controller asks its questions once the setup program has
      // gone.
      controller(ours);
    });
    frame_->RunSignalSource();
  }
};

// The selected row comes from the file: DefaultSource=1 selects row 1, "Cable". After Cancel the
// controller sees the same source as before and asks nothing.
TEST_F(SignalSourceTest, TheSetupProgramShowsTheSourceInUseAndCancelChangesNothing) {
  WriteSettings(kSettings);
  Run([](HeadlessClient& setup) {
    auto shown = Expect(setup, "dialog 100");
    EXPECT_EQ(HeadlessClient::Lines(shown, "row 1001 "),
              (std::vector<std::string>{"row 1001 0 data=0 selected=0 \"Antenna\"",
                                        "row 1001 1 data=1 selected=1 \"Cable\"",
                                        "row 1001 2 data=2 selected=0 \"Satellite\""}));
    PressClosing(setup, "press 100 2");
  });
  EXPECT_TRUE(platform::ui::DescribeState("boxes").empty());
  EXPECT_EQ(SettingsBytes(), kSettings);
  EXPECT_EQ(TableBytes(), kTable);
}

// Here OK is pressed with "Cable" still selected. What counts is whether the source differs from
// the one before, not which button ended the program.
TEST_F(SignalSourceTest, TheSameSourceChosenAgainAsksNothing) {
  WriteSettings(kSettings);
  Run([](HeadlessClient& setup) { PressClosing(setup, "press 100 1"); });
  EXPECT_EQ(SettingsBytes(), kSettings);
  EXPECT_EQ(TableBytes(), kTable);
}

// `settings` is the file before the command and `afterwards` the file once the answer has taken
// effect. `tableKept` also tells whether a scan is offered: the table goes exactly when one is.
struct ChangeCase {
  const char* name;
  const char* settings;    // before; null: no file
  const char* answer;      // to 57740
  const char* afterwards;  // the file afterwards
  bool tableKept;
};

class ChangedSourceTest : public SignalSourceTest,
                          public testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedSourceTest, AChangedSourceAsksWhetherToScan) {
  // With null nothing is written, and the installation made in SetUp has no icastdcd.ini of its
  // own.
  if (GetParam().settings != nullptr) WriteSettings(GetParam().settings);
  bool scanAsked = false;
  Run(
      [](HeadlessClient& setup) {
        // Row 2 is "Satellite", which differs from the old value in every case, so the question
        // always comes.
        Expect(setup, "select 100 1001 2");
        PressClosing(setup, "press 100 1");
      },
      [&](HeadlessClient& ours) {
        Expect(ours, lvtest::Wait("box"));
        std::string box = Line(Expect(ours, "boxes"), "box ");
        EXPECT_NE(box.find("type=0x1034"), std::string::npos) << box;
        EXPECT_NE(box.find("caption=\"Lumivox Signal Source\""), std::string::npos) << box;
        Expect(ours, std::string("answer top ") + GetParam().answer);
        if (std::string(GetParam().answer) != "yes") return;
        // The Scan Channels command asks its own question; No runs no scan.
        box = lvtest::WaitForBox(ours, "Lumivox Channel Scan Confirmation");
        scanAsked = !box.empty();
        const std::string number = box.substr(4, box.find(' ', 4) - 4);
        if (scanAsked) Expect(ours, "answer " + number + " no");
      });
  EXPECT_EQ(SettingsBytes(), GetParam().afterwards);
  EXPECT_EQ(std::filesystem::exists(TablePath()), GetParam().tableKept);
  if (GetParam().tableKept) {
    EXPECT_EQ(TableBytes(), kTable);
  }
  // Deleting the table and offering a scan go together: after No neither may happen, after Yes
  // both.
  EXPECT_EQ(scanAsked, !GetParam().tableKept);
  // The scan was declined or not offered, so its dialog must not have been opened.
  EXPECT_FALSE(frame_->ChannelScanDlg().HasLiveWindow());
}

// The setup program has already stored 2 when the question comes, so No has to write back the
// number read before it ran. Without a file that number is 65535, and writing it creates the file;
// "abc" was read as 0, so 0 is written and not the old text. Yes leaves the 2 in place, with Band
// and Port as they were.
INSTANTIATE_TEST_SUITE_P(
    Answers, ChangedSourceTest,
    testing::Values(ChangeCase{"NoWritesTheOldSourceBack", kSettings, "no", kSettings, true},
                    ChangeCase{"YesDeletesTheTableAndOffersTheScan", kSettings, "yes",
                               "[Tuner]\r\nBand=UHF\r\n[ICASTDCD]\r\nDefaultSource=2\r\nPort=2\r\n",
                               false},
                    ChangeCase{"NoWithoutAFileWritesTheMissingValue", nullptr, "no",
                               "[ICASTDCD]\r\nDefaultSource=65535\r\n", true},
                    ChangeCase{"NoAfterGarbageWritesItsNumber",
                               "[ICASTDCD]\r\nDefaultSource=abc\r\n", "no",
                               "[ICASTDCD]\r\nDefaultSource=0\r\n", true}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// `prepare` gets the installation directory and the frame's own transport buffer, which it may
// overwrite.
struct SilentCase {
  const char* name;
  std::function<void(const std::string& install, char* transport)> prepare;
};

class SilentSignalSourceTest : public SignalSourceTest,
                               public testing::WithParamInterface<SilentCase> {};

// No driver is started, so the command has to come back by itself: nobody is there to answer a
// box.
TEST_P(SilentSignalSourceTest, EndsSilentlyAndTouchesNothing) {
  WriteSettings(kSettings);
  GetParam().prepare(install_, frame_->Receiver().TransportDllName);
  frame_->RunSignalSource();
  EXPECT_TRUE(platform::ui::DescribeState("boxes").empty());
  EXPECT_EQ(SettingsBytes(), kSettings);
  EXPECT_EQ(TableBytes(), kTable);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SilentSignalSourceTest,
    testing::Values(SilentCase{"NoProgramForTheTransport",
                               [](const std::string&, char* transport) {
                                 // Exactly as long as the "TRANSCAS.DLL" it replaces, so it fits
                                 // the buffer. SetupProgramFor has no program for it.
                                 std::strcpy(transport, "TRANSDES.DLL");
                               }},
                    SilentCase{"ProgramMissing",
                               [](const std::string& install, char*) {
                                 // Removes the link only; the program it points to stays for the
                                 // other tests.
                                 std::filesystem::remove(install + "/ICASTDCD/setupcas.exe");
                               }},
                    SilentCase{"ProgramCrashes",
                               [](const std::string& install, char*) {
                                 std::string program = install + "/ICASTDCD/setupcas.exe";
                                 // Has to come before the write: opening the link for writing
                                 // would follow it and overwrite the built program.
                                 std::filesystem::remove(program);
                                 // $$ is the shell's own process id, so the script dies by a
                                 // signal and never returns an exit code.
                                 std::ofstream(program) << "#!/bin/sh\nkill -KILL $$\n";
                                 // A newly written file is not executable, and without this the
                                 // case would test a program that can't be started instead of one
                                 // that crashes.
                                 std::filesystem::permissions(program,
                                                              std::filesystem::perms::owner_all);
                               }}),
    [](const testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

// Without the path no setup program can be found, so none runs. Run would look in vain for its
// socket, hence the driver of its own, which only answers the controller's box.
TEST_F(SignalSourceTest, AnUnreadableFullPathIsReported) {
  lvtest::DeleteFullPath();
  Driver user([](HeadlessClient& ours) {
    Expect(ours, lvtest::Wait("box"));
    std::string box = Line(Expect(ours, "boxes"), "box ");
    EXPECT_NE(box.find("type=0x1030"), std::string::npos) << box;
    EXPECT_NE(box.find("caption=\"Failed To Read Registry\""), std::string::npos) << box;
    Expect(ours, "answer top ok");
  });
  frame_->RunSignalSource();
}

TEST_F(SignalSourceTest, OnWindowsNtTheNabtsTransportRunsThe32BitProgram) {
  // The frame is not handed this object, yet the command takes the kind of system from it, so it
  // has to live until Run has returned.
  CTrayApp app;
  app.OsKind = OsNt;
  std::strcpy(frame_->Receiver().TransportDllName, "nabtsd32.dll");
  WriteSettings(kSettings);
  // Makes a wrong choice show: if the command picked the 16-bit program, nothing would start and
  // Run would report that no setup program ran.
  std::filesystem::remove(install_ + "/WC200/mcstup16.exe");
  Run([](HeadlessClient& setup) {
    // Tells from the dialog's own line that it is the NABTS setup that came up, not the one for
    // TRANSCAS set in SetUp.
    EXPECT_NE(Line(Expect(setup, "dialog 100"), "dialog ").find("NABTS"), std::string::npos);
    PressClosing(setup, "press 100 2");
  });
  EXPECT_EQ(SettingsBytes(), kSettings);
}

}  // namespace
