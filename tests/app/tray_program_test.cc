// lumivox-tray as a user meets it, on the headless backend: the menu right after launch, a second
// controller, the STOP argument's spellings, each operating-system kind, and the ends of a session.
#include <signal.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include "app/tray_app.h"
#include "tests/app/program.h"
#include "tests/platform/ui/headless_fixture.h"

namespace {

using lvtest::Expect;
using lvtest::HeadlessClient;
using lvtest::Line;
using lvtest::TrayProcess;

const std::vector<std::string> kHeadless = {"LUMIVOX_UI=headless"};

TEST(OsKindTest, TheVersionWordIsClassifiedInOrder) {
  struct Case {
    win::DWORD version;
    win::DWORD kind;
  };
  for (Case c :
       {Case{0xC3B60004, OsWindows95}, Case{0x80000004, OsWindows95}, Case{0x80000007, OsWindows95},
        Case{0x0A280105, OsNt}, Case{0x00000000, OsNt}, Case{0x7FFFFFFF, OsNt},
        Case{0x80000003, OsWin32s}, Case{0xC0000A03, OsWin32s}, Case{0x80000000, OsUnsupported},
        Case{0x80000001, OsUnsupported}, Case{0x80000002, OsUnsupported}}) {
    EXPECT_EQ(ClassifyOsVersion(c.version), c.kind) << std::hex << c.version;
  }
}

TEST(TrayProgramTest, RightAfterLaunchTheStoppedIconShowsAndEveryItemIsGrayed) {
  TrayProcess tray({}, kHeadless);
  auto client = tray.Connect();
  ASSERT_TRUE(client.has_value());
  Expect(*client, "wait icon 129");
  std::string icon = Line(Expect(*client, "tray"), "tray ");
  EXPECT_NE(icon.find("uid=130 "), std::string::npos) << icon;
  EXPECT_NE(icon.find(" message=1024 icon=129 tip=\"\""), std::string::npos) << icon;
  std::string frame = Line(Expect(*client, "windows"), "window ");
  EXPECT_NE(frame.find("title=\"Quenby\" visible=0"), std::string::npos) << frame;
  Expect(*client, "rclick 130");
  Expect(*client, "wait menu");
  auto items = HeadlessClient::Lines(Expect(*client, "menu"), "item ");
  ASSERT_EQ(items.size(), 10u);
  for (const std::string& item : items) EXPECT_NE(item.find(" grayed "), std::string::npos) << item;
  EXPECT_EQ(items.back(), "item 32776 grayed \"About...\"");
  Expect(*client, "dismiss");
  EXPECT_TRUE(HeadlessClient::Lines(Expect(*client, "boxes"), "box ").empty())
      << "no message under Windows 95";
  EXPECT_EQ(tray.Signal(SIGTERM), 0);
}

TEST(TrayProgramTest, ASecondControllerEndsAtOnceWithoutAMessageAndLeavesTheTrayAlone) {
  TrayProcess first({}, kHeadless);
  auto client = first.Connect();
  ASSERT_TRUE(client.has_value());
  Expect(*client, "wait window Quenby");
  Expect(*client, "wait icon 129");
  // A second controller that showed a box or a window would wait for its user and never end.
  TrayProcess second({}, kHeadless);
  EXPECT_EQ(second.Wait(), 0);
  TrayProcess third({"/STOP"}, kHeadless);
  EXPECT_EQ(third.Wait(), 0) << "not the external stop: a normal controller, which finds the first";
  TrayProcess stop({"stop"}, kHeadless);
  EXPECT_EQ(stop.Wait(), 0) << "the external stop runs beside the controller";
  EXPECT_EQ(HeadlessClient::Lines(Expect(*client, "tray"), "tray ").size(), 1u);
  EXPECT_EQ(first.Signal(SIGTERM), 0);
}

struct ArgumentCase {
  std::vector<std::string> args;
  bool external_stop;
};

class StopArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(StopArgumentTest, OnlyTheWordStopInAnyCaseTakesTheExternalStop) {
  TrayProcess tray(GetParam().args, kHeadless);
  if (GetParam().external_stop) {
    // Nothing else runs: no controller starts, so the process ends by itself.
    EXPECT_EQ(tray.Wait(), 0);
    return;
  }
  auto client = tray.Connect();
  ASSERT_TRUE(client.has_value());
  Expect(*client, "wait window Quenby");
  Expect(*client, "wait icon 129");
  EXPECT_EQ(tray.Signal(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, StopArgumentTest,
    ::testing::Values(ArgumentCase{{"STOP"}, true}, ArgumentCase{{"stop"}, true},
                      ArgumentCase{{"Stop"}, true}, ArgumentCase{{"sToP"}, true},
                      ArgumentCase{{"STOP "}, false}, ArgumentCase{{"STOP", ""}, false},
                      ArgumentCase{{"/STOP"}, false}, ArgumentCase{{"STOP", "NOW"}, false},
                      ArgumentCase{{"STOPPED"}, false}, ArgumentCase{{"-stop"}, false}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) {
      std::string name;
      for (const std::string& arg : info.param.args) {
        name += "_";
        for (char c : arg) name += std::isalnum(static_cast<unsigned char>(c)) ? c : 'x';
      }
      return std::to_string(info.index) + name;
    });

struct OsCase {
  const char* name;
  const char* version;
  bool message;
  int exit_code;  // -1: keeps running after the message
};

class OsKindProgramTest : public ::testing::TestWithParam<OsCase> {};

TEST_P(OsKindProgramTest, TheKindDecidesMessageAndExit) {
  const OsCase& c = GetParam();
  TrayProcess tray({}, {"LUMIVOX_UI=headless", std::string("LUMIVOX_OS_VERSION=") + c.version});
  auto client = tray.Connect();
  ASSERT_TRUE(client.has_value());
  Expect(*client, "wait icon 129");
  if (c.message) {
    Expect(*client, "wait box");
    std::string box = Line(Expect(*client, "boxes"), "box ");
    EXPECT_EQ(box,
              "box 1 owner=0x0 type=0x1010 buttons=ok caption=\"Wrong OS Version\" "
              "text=\"The Lumivox Receiver requires Windows 95.\"");
    Expect(*client, "answer top ok");
  }
  if (c.exit_code >= 0) {
    EXPECT_EQ(tray.Wait(), c.exit_code);
    return;
  }
  // It runs on: the icon stays and the menu still opens.
  Expect(*client, "wait nobox");
  Expect(*client, "rclick 130");
  Expect(*client, "wait menu");
  Expect(*client, "dismiss");
  EXPECT_EQ(HeadlessClient::Lines(Expect(*client, "tray"), "tray ").size(), 1u);
  EXPECT_TRUE(HeadlessClient::Lines(Expect(*client, "boxes"), "box ").empty());
  EXPECT_EQ(tray.Signal(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OsKindProgramTest,
                         ::testing::Values(OsCase{"Windows95", "C3B60004", false, -1},
                                           OsCase{"WindowsNt", "0A280105", true, -1},
                                           OsCase{"Win32s", "80000003", true, 1},
                                           OsCase{"Unsupported", "80000000", true, 1}),
                         [](const ::testing::TestParamInfo<OsCase>& info) {
                           return std::string(info.param.name);
                         });

class SessionEndTest : public ::testing::TestWithParam<int> {};

TEST_P(SessionEndTest, TheSignalEndsTheControllerAndTakesTheIconAway) {
  std::string trace = lvtest::ScratchDir() + "/trace.txt";
  // Under Windows NT the start-up shows a message once the frame is the main window, which is the
  // window the end of the session goes to: past that message the frame is sure to get it.
  TrayProcess tray({}, {"LUMIVOX_UI=headless", "LUMIVOX_UI_TRACE=1", "LUMIVOX_OS_VERSION=0A280105"},
                   trace);
  auto client = tray.Connect();
  ASSERT_TRUE(client.has_value());
  Expect(*client, "wait box");
  Expect(*client, "answer top ok");
  Expect(*client, "wait nobox");
  EXPECT_EQ(tray.Signal(GetParam()), 0);
  std::ifstream file(trace);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string session =
      GetParam() == SIGTERM ? "end of session: shutdown\n" : "end of session: log-off\n";
  std::size_t ended = text.find("lumivox-ui: " + session);
  ASSERT_NE(ended, std::string::npos) << text;
  EXPECT_NE(text.find("lumivox-ui: tray delete 130\n", ended), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEndTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Shutdown" : "LogOff");
                         });

}  // namespace
