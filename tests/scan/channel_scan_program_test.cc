// The channel scan as the user meets it: the real lumivox-tray on the headless backend driving the
// real LvoxRcvr.exe, from the Scan Channels question through the progress dialog to the verdict,
// the broadcaster selection and the restart; the scans the receiver starts by itself, shown and not
// shown; a start the receiver refuses.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"
#include "tests/app/program.h"
#include "tests/scan/scan_fixture.h"
#include "tests/sim/broadcast_recording.h"

namespace {

using lvtest::Expect;
using lvtest::Field;
using lvtest::HeadlessClient;
using lvtest::Line;
using lvtest::Wait;
using lvtest::WaitForBox;

const bool kTimeScaled = lvtest::ScaleTestTime();

void SetText(ConfigItemId item, const std::string& value) {
  CPLRegistryAccess registry;
  std::string copy = value;
  ASSERT_TRUE(
      registry.SetItemRegistry(item, 0, static_cast<win::DWORD>(copy.size() + 1), copy.data()));
}

void SetNumber(ConfigItemId item, win::DWORD value) {
  CPLRegistryAccess registry;
  ASSERT_TRUE(registry.SetItemRegistry(item, 0, sizeof value, &value));
}

struct Installation {
  const char* settings;  // LvoxRcvr.ini
  const char* transport = "TRANSCAS.DLL";
  const char* display = "TRUE";     // PLDisplayAutoScanChannelStatus
  const char* table = nullptr;      // CONFIG\brdcstr.cfg before; null: none
  const char* timeScale = nullptr;  // the tray's and receiver's clock; null: the tests'
};

class ChannelScanProgramTest : public testing::Test {
 protected:
  void TearDown() override {
    if (tray_) tray_->Signal(SIGTERM);
  }

  // Installs, starts the controller and waits until it has started the receiver.
  HeadlessClient& Start(const Installation& installation) {
    std::filesystem::create_directories(install_.Dir() + "/CONFIG");
    install_.WriteSettings(installation.settings);
    std::filesystem::remove(TablePath());
    if (installation.table != nullptr) {
      std::ofstream(TablePath(), std::ios::binary) << installation.table;
    }
    SetNumber(ConfigItem::StartupDelay, 0);
    SetNumber(ConfigItem::PLEndChannelScan, 25);
    SetText(ConfigItem::PLTransportDllName, installation.transport);
    SetText(ConfigItem::PLDisplayAutoScanChannelStatus, installation.display);
    std::vector<std::string> env{"LUMIVOX_UI=headless"};
    if (installation.timeScale != nullptr) {
      env.push_back(std::string("LUMIVOX_TIME_SCALE=") + installation.timeScale);
    }
    tray_ = std::make_unique<lvtest::TrayProcess>(std::vector<std::string>{}, env);
    client_ = tray_->Connect();
    EXPECT_TRUE(client_.has_value());
    Expect(*client_, Wait("icon 131"));
    return *client_;
  }

  // Chooses Scan Channels and answers its question with Yes.
  static void ChooseScan(HeadlessClient& client) {
    Expect(client, "rclick");
    Expect(client, Wait("menu"));
    Expect(client, "choose 32775");
    Answer(client, "Lumivox Channel Scan Confirmation", "yes");
  }

  // Answers the box with `caption` once it is open; its line.
  static std::string Answer(HeadlessClient& client, const std::string& caption,
                            const std::string& answer) {
    std::string box = WaitForBox(client, caption);
    EXPECT_FALSE(box.empty()) << "no box \"" << caption << "\"";
    if (!box.empty())
      Expect(client, "answer " + box.substr(4, box.find(' ', 4) - 4) + " " + answer);
    return box;
  }

  static std::string MenuItem(HeadlessClient& client, int id) {
    Expect(client, "rclick");
    Expect(client, Wait("menu"));
    std::string item = Line(Expect(client, "menu"), "item " + std::to_string(id) + " ");
    Expect(client, "dismiss");
    return item;
  }

  // Whether Scan Channels may be chosen again, waiting for it: the end of a scan enables it after
  // the dialog and the icon have shown the end, later still on a loaded machine.
  static bool ScanChannelsEnabledAgain(HeadlessClient& client) {
    return lvtest::Eventually(
        [&] { return MenuItem(client, 32775).find("enabled") != std::string::npos; });
  }

  std::string TablePath() const { return install_.Dir() + "/CONFIG/brdcstr.cfg"; }
  std::string TableBytes() const { return lvtest::FileContents(TablePath()); }

  lvtest::ReceiverInstall install_;
  std::unique_ptr<lvtest::TrayProcess> tray_;
  std::optional<HeadlessClient> client_;
};

TEST_F(ChannelScanProgramTest, AFullScanEndsWithItsVerdictTheSelectionAndTheRestart) {
  // The clock at a quarter of the tests' pace: the receiver stopped for the restart must have
  // left before its successor starts, which the 3 s after its close event see to only when they
  // are not cut to a moment on a loaded machine.
  HeadlessClient& client =
      Start({"[Scan]\nChannelMs = 100\nAutoScan = 0\n"
             "[Channels]\n5 = LVXA 100 90\n12 = LVXB 200 70\n",
             "TRANSCAS.DLL", "TRUE", nullptr, "0.25"});
  ChooseScan(client);
  std::string verdict = Answer(client, "Scan Channel Finish", "ok");
  EXPECT_NE(verdict.find("The new channel table will be used"), std::string::npos) << verdict;
  EXPECT_EQ(verdict.find("owner=0x0 type=0x41030"), 4 + verdict.substr(4).find(' ') + 1) << verdict;
  // Two broadcasters found: the user chooses.
  Expect(client, Wait("dialog 169"));
  EXPECT_EQ(HeadlessClient::Lines(Expect(client, "dialog 169"), "row 1053 "),
            (std::vector<std::string>{"row 1053 0 data=100 selected=0 \"LVXA\" \"5\"",
                                      "row 1053 1 data=200 selected=0 \"LVXB\" \"12\""}));
  const std::vector<win::DWORD> receiverBefore = lvtest::ReceiverProcesses(install_.Dir());
  Expect(client, "select 169 1053 1");
  Expect(client, "press 169 1");
  Answer(client, "Lumivox Select Broadcaster Channel", "ok");
  // The dialog closes once the receiver has been stopped and started again.
  Expect(client, Wait("nodialog 169"));
  Expect(client, Wait("icon 131"));
  const std::vector<win::DWORD> receiverAfter = lvtest::ReceiverProcesses(install_.Dir());
  EXPECT_EQ(receiverAfter.size(), 1u);
  EXPECT_NE(receiverAfter, receiverBefore) << "the receiver was not started again";
  EXPECT_TRUE(ScanChannelsEnabledAgain(client));
  EXPECT_EQ(TableBytes(), "LVXB     12  200\r\nLVXA     5  100\r\n");
}

TEST_F(ChannelScanProgramTest, CancelWhileScanningStopsTheScanAndKeepsTheTable) {
  // A slow clock: 2.5 s for each channel, time to read the figures of the first.
  HeadlessClient& client =
      Start({"[Scan]\nChannelMs = 5000\nAutoScan = 0\n"
             "[Channels]\n3 = LVXA 100 90\n",
             "TRANSCAS.DLL", "TRUE", "OLD      1  1\r\n", "0.5"});
  ChooseScan(client);
  Expect(client, Wait("dialog 138"));
  // Channel 0's report comes with the receiver's answer to the start, before the dialog opens;
  // channel 1 has 25 channels of 5 s each before it: 125 s. The range line is the last text a
  // report changes.
  Expect(client, Wait("text 138 1010 \"1\""));
  Expect(client, Wait("text 138 1029 \"25\""));
  auto first = Expect(client, "dialog 138");
  EXPECT_EQ(Field(lvtest::ControlLine(first, 1012), "text"), "2");
  EXPECT_EQ(Field(lvtest::ControlLine(first, 1013), "text"), "5");
  EXPECT_EQ(Field(lvtest::ControlLine(first, 1052), "text"), "0");
  EXPECT_EQ(Field(lvtest::ControlLine(first, 1011), "range"), "0,25");
  Expect(client, "press 138 1");
  std::string verdict = Answer(client, "Channel Scan Aborted", "ok");
  EXPECT_NE(verdict.find("the previous channel table will be used"), std::string::npos) << verdict;
  Expect(client, Wait("nodialog 138"));
  Expect(client, Wait("icon 131"));
  EXPECT_TRUE(ScanChannelsEnabledAgain(client));
  EXPECT_EQ(TableBytes(), "OLD      1  1\r\n");
}

// A scan over real signals, made by the real lumivox-broadcast: the two broadcasters they carry,
// the cleaner first, and the other one chosen is received from its signal, its files in
// RECEIVED/<acronym>/ and in the reception statistics.
TEST_F(ChannelScanProgramTest, TheOtherBroadcasterOfARealSignalChosenIsReceived) {
  lvtest::ThreeSignals three;
  ASSERT_TRUE(three.Make(install_.Dir() + "/signals"));
  // Three seconds a channel: time for a service header, which comes at least once a second.
  HeadlessClient& client =
      Start({("[Scan]\nChannelMs = 3000\nAutoScan = 0\n" + lvtest::ThreeSignals::Plan("signals"))
                 .c_str()});
  ChooseScan(client);
  std::string verdict = Answer(client, "Scan Channel Finish", "ok");
  EXPECT_NE(verdict.find("The new channel table will be used"), std::string::npos) << verdict;
  Expect(client, Wait("dialog 169"));
  using Ids = lvtest::ThreeSignals;
  EXPECT_EQ(
      HeadlessClient::Lines(Expect(client, "dialog 169"), "row 1053 "),
      (std::vector<std::string>{
          "row 1053 0 data=" + std::to_string(Ids::kCleanId) + " selected=0 \"CLEAN\" \"9\"",
          "row 1053 1 data=" + std::to_string(Ids::kNoisyId) + " selected=0 \"NOISY\" \"5\""}));
  Expect(client, "select 169 1053 1");
  Expect(client, "press 169 1");
  Answer(client, "Lumivox Select Broadcaster Channel", "ok");
  Expect(client, Wait("nodialog 169"));
  Expect(client, Wait("icon 131"));
  const std::string folder = install_.Dir() + "/RECEIVED/NOISY";
  EXPECT_TRUE(lvtest::Eventually([&] { return lvtest::FilesIn(folder) == three.noisy_files; }))
      << lvtest::FilesIn(folder).size() << " files in " << folder;
  // The reception statistics show what the decoder counted.
  Expect(client, "rclick");
  Expect(client, Wait("menu"));
  Expect(client, "choose 32778");
  Expect(client, Wait("dialog 143"));
  const std::string text = Field(lvtest::ControlLine(Expect(client, "dialog 143"), 1031), "text");
  std::smatch received;
  ASSERT_TRUE(std::regex_search(text, received, std::regex("Files Received: (\\d+)"))) << text;
  EXPECT_GE(std::stoul(received[1]), three.noisy_files.size()) << text;
  std::smatch rate;
  ASSERT_TRUE(std::regex_search(text, rate, std::regex("Bit Error Rate[^:]*: (\\S+)"))) << text;
  EXPECT_NE(std::stod(rate[1]), 0.0) << "a noisy signal: " << text;
  Expect(client, "press 143 1");
}

// Cancelled before any broadcaster was found, with no table to fall back on: the receiver is not
// usable and is stopped while the user reads why, not once the box is answered.
TEST_F(ChannelScanProgramTest, AnUnusableReceiverIsStoppedWhileTheVerdictIsRead) {
  HeadlessClient& client =
      Start({"[Scan]\nChannelMs = 5000\nAutoScan = 0\n"
             "[Channels]\n3 = LVXA 100 90\n",
             "TRANSCAS.DLL", "TRUE", nullptr, "0.5"});
  ChooseScan(client);
  Expect(client, Wait("dialog 138"));
  Expect(client, Wait("text 138 1010 \"1\""));
  Expect(client, "press 138 1");
  const std::string box = WaitForBox(client, "Channel Scan Aborted");
  ASSERT_NE(box.find("no compatible broadcaster has been found"), std::string::npos) << box;
  // With the box still open: the stopped icon, no receiver, the scan's blinking over.
  Expect(client, Wait("icon 129"));
  EXPECT_TRUE(
      lvtest::Eventually([&] { return lvtest::ReceiverProcesses(install_.Dir()).empty(); }));
  EXPECT_EQ(WaitForBox(client, "Channel Scan Aborted"), box) << "the box is still open";
  Answer(client, "Channel Scan Aborted", "ok");
  Expect(client, Wait("icon 129"));
  EXPECT_NE(MenuItem(client, 32773).find("enabled"), std::string::npos);
}

struct AutomaticCase {
  const char* name;
  const char* display;
  bool shown;
};

class AutomaticScanTest : public ChannelScanProgramTest,
                          public testing::WithParamInterface<AutomaticCase> {};

TEST_P(AutomaticScanTest, AScanTheReceiverStartsIsFollowedAsTheSettingSays) {
  HeadlessClient& client =
      Start({"[Scan]\nChannelMs = 1000\nAutoScan = 1\nAutoScanDelayMs = 4000\n"
             "[Channels]\n5 = LVXA 100 90\n",
             "TRANSCAS.DLL", GetParam().display});
  Expect(client, Wait("icon 175"));
  if (GetParam().shown) {
    Expect(client, Wait("dialog 138"));
    Answer(client, "Scan Channel Finish", "ok");
  }
  Expect(client, Wait("nodialog 138"));
  Expect(client, Wait("icon 131"));
  // The scan has ended once Scan Channels may be chosen again.
  EXPECT_TRUE(ScanChannelsEnabledAgain(client));
  EXPECT_TRUE(HeadlessClient::Lines(Expect(client, "boxes"), "box ").empty());
  EXPECT_EQ(TableBytes(), "LVXA     5  100\r\n");
}

INSTANTIATE_TEST_SUITE_P(Display, AutomaticScanTest,
                         testing::Values(AutomaticCase{"Shown", "TRUE", true},
                                         AutomaticCase{"NotShown", "FALSE", false}),
                         [](const testing::TestParamInfo<AutomaticCase>& info) {
                           return std::string(info.param.name);
                         });

struct RefusedCase {
  const char* name;
  const char* transport;
  const char* signalSourceItem;  // its state in the menu afterwards
};

class RefusedScanTest : public ChannelScanProgramTest,
                        public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedScanTest, ARefusedStartIsReportedAndTheMenuComesBack) {
  HeadlessClient& client = Start({"[Scan]\nRefuseStart = 1\nAutoScan = 0\n", GetParam().transport});
  ChooseScan(client);
  std::string box = Answer(client, "Channel Scan Failed", "ok");
  EXPECT_NE(box.find("owner=0x0 type=0x1010"), std::string::npos) << box;
  EXPECT_TRUE(HeadlessClient::Lines(Expect(client, "dialogs"), "dialog ").empty());
  EXPECT_TRUE(ScanChannelsEnabledAgain(client));
  EXPECT_NE(MenuItem(client, 32781).find(GetParam().signalSourceItem), std::string::npos);
  EXPECT_EQ(Field(Line(Expect(client, "tray"), "tray "), "icon"), "131");
}

INSTANTIATE_TEST_SUITE_P(
    Transports, RefusedScanTest,
    testing::Values(RefusedCase{"SignalSourceAllowed", "TRANSCAS.DLL", "enabled"},
                    RefusedCase{"SignalSourceNotAllowed", "NABTSD32.DLL", "grayed"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
