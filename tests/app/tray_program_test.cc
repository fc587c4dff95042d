// lumivox-tray as a user meets it, on the headless backend: the menu right after launch, a second
// controller, the STOP argument's spellings, each operating-system kind, the ends of a session, and
// the Windows 95 service mode with the real receiver stand-in and the launcher-list program:
// the external stop, the shutdown's ordered close, the log-off, a tray host that comes and goes.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "app/bootup_watcher.h"
#include "app/tray_app.h"
#include "command/receiver_commands.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "tests/app/program.h"
#include "tests/platform/ui/headless_fixture.h"
#include "tests/receiver/receiver_test_support.h"

namespace {

using lvtest::Eventually;
using lvtest::Expect;
using lvtest::HeadlessClient;
using lvtest::Line;
using lvtest::TrayProcess;

// Every wait of the controller, the receiver and the external stop runs 20 times as fast.
const bool kTimeScaled = lvtest::ScaleTestTime();

const std::vector<std::string> kHeadless = {"LUMIVOX_UI=headless"};
const std::vector<std::string> kHeadlessNt = {"LUMIVOX_UI=headless", "LUMIVOX_OS_VERSION=0A280105"};

// Whether the controller's boot-up watcher has taken the external stop's request: it closes the
// end-all event as it wakes, the stop having closed its own handle after signalling it.
bool EndAllEventTaken() {
  win::HANDLE event = win::OpenEventA(win::SYNCHRONIZE, win::FALSE, kEndAllEventName);
  if (event == nullptr) return true;
  win::CloseHandle(event);
  return false;
}

// The automatic start waits this long (seconds) where a test does not want one.
constexpr win::DWORD kNoAutomaticStart = 1000000;

// The controller's program tests: no automatic start, no launcher list.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kTimeScaled);
    lvtest::SetNumberItem("\\PLM", "StartupDelay", kNoAutomaticStart);
    SetLauncher("");
  }
  static void SetLauncher(const std::string& commandLine) {
    SetText("\\PLLAUNCHER", "Launcher0", commandLine);
  }
  // Sets a text value below the product key; an empty text deletes it.
  static void SetText(const std::string& subkey, const char* name, const std::string& text) {
    win::HKEY key = nullptr;
    std::string path = "SOFTWARE\\Brenmoor\\Lumivox Receiver" + subkey;
    ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                   win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    if (text.empty()) {
      win::RegDeleteValueA(key, name);
    } else {
      win::RegSetValueExA(key, name, 0, win::REG_SZ,
                          reinterpret_cast<const win::BYTE*>(text.c_str()),
                          static_cast<win::DWORD>(text.size() + 1));
    }
    win::RegCloseKey(key);
  }
};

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

TEST_F(ProgramTest, RightAfterLaunchTheStoppedIconShowsAndEveryItemIsGrayed) {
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

TEST_F(ProgramTest, ASecondControllerEndsAtOnceWithoutAMessageAndLeavesTheTrayAlone) {
  TrayProcess first({}, kHeadless);
  auto client = first.Connect();
  ASSERT_TRUE(client.has_value());
  Expect(*client, "wait window Quenby");
  Expect(*client, "wait icon 129");
  // A second controller that showed a box or a window would wait for its user and never end.
  const std::string said = lvtest::ScratchDir() + "/second.txt";
  TrayProcess second({}, kHeadless, said, true);
  EXPECT_EQ(second.Wait(), 0);
  // The terminal it was started from says why nothing appeared (scripts/demo.sh relies on it).
  EXPECT_EQ(lvtest::FileContents(said),
            "lumivox-tray: a controller already runs (process " + std::to_string(first.pid()) +
                "); this one ends (`lumivox-tray STOP` ends the other)\n");
  TrayProcess third({"/STOP"}, kHeadless);
  EXPECT_EQ(third.Wait(), 0) << "not the external stop: a normal controller, which finds the first";
  EXPECT_EQ(HeadlessClient::Lines(Expect(*client, "tray"), "tray ").size(), 1u);
  // The external stop runs beside the controller and ends it.
  TrayProcess stop({"stop"}, kHeadless);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(stop.Wait(), 0);
}

// An installed controller's first run, from an installation laid out in the scratch folder: its
// one line on standard error says what it made and where.
TEST_F(ProgramTest, AnInstalledControllersFirstRunSaysWhatItMadeAndWhere) {
  namespace fs = std::filesystem;
  const std::string prefix = lvtest::ScratchDir() + "/prefix";
  const std::string standins = prefix + "/bin/" LV_STANDINS_FROM_BIN;
  fs::create_directories(standins);
  // A copy, as the program finds its installation from its own file, which a link would not move.
  fs::copy_file(lvtest::ProgramDir() + "/lumivox-tray", prefix + "/bin/lumivox-tray");
  fs::create_directory_symlink(lvtest::ProgramDir() + "/../lib", prefix + "/lib");
  lvtest::WriteFile(standins + "/registry-defaults.reg",
                    "Windows Registry Editor Version 5.00\r\n\r\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLM]\r\n"
                    "\"FullPath\"=\"@FULLPATH@\"\r\n");
  const std::string data_home = lvtest::ScratchDir() + "/data";
  const std::string said = lvtest::ScratchDir() + "/first-run.txt";
  lvtest::ChildOptions options;
  options.env = {"LUMIVOX_UI=headless", "XDG_DATA_HOME=" + data_home};
  options.output_file = said;
  options.errors_too = true;
  lvtest::ChildProcess tray({prefix + "/bin/lumivox-tray"}, options);
  ASSERT_TRUE(
      Eventually([&] { return lvtest::FileContents(said).find('\n') != std::string::npos; }));
  // Its first line: the controller goes on to say more of its own start.
  const std::string first = lvtest::FileContents(said);
  EXPECT_EQ(first.substr(0, first.find('\n') + 1),
            "lumivox-tray: first run: made the receiver's installation directory " + data_home +
                "/lumivox/receiver from the stand-ins in " + standins +
                " and wrote its registry values to " + platform::RegistryFilePath() + "\n");
  // Ended once it has its frame: a SIGTERM before its end-of-session handling is in place would
  // kill it instead.
  std::optional<HeadlessClient> client;
  ASSERT_TRUE(Eventually([&] {
    client = HeadlessClient::Connect(platform::ui::ControlSocketPathFor(tray.pid()));
    return client.has_value();
  }));
  Expect(*client, "wait window Quenby");
  tray.Signal(SIGTERM);
  EXPECT_EQ(tray.Wait(), 0);
}

struct ArgumentCase {
  std::vector<std::string> args;
  bool external_stop;
};

class StopArgumentTest : public ProgramTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(StopArgumentTest, OnlyTheWordStopInAnyCaseTakesTheExternalStop) {
  TrayProcess tray(GetParam().args, kHeadless);
  auto client = tray.Connect();
  ASSERT_TRUE(client.has_value());
  if (GetParam().external_stop) {
    // No controller runs to ask, and no controller starts.
    Expect(*client, "wait box");
    EXPECT_NE(Line(Expect(*client, "boxes"), "box ").find("Unable to open event"),
              std::string::npos);
    EXPECT_TRUE(HeadlessClient::Lines(Expect(*client, "windows"), "window ").empty());
    client->Send("answer top ok");  // the stop ends at once, maybe before the reply
    EXPECT_EQ(tray.Wait(), 1) << "it had nothing to stop";
    return;
  }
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

class OsKindProgramTest : public ProgramTest, public ::testing::WithParamInterface<OsCase> {};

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

class SessionEndTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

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
  const std::string text = lvtest::FileContents(trace);
  std::string session =
      GetParam() == SIGTERM ? "end of session: shutdown\n" : "end of session: log-off\n";
  std::size_t ended = text.find("lumivox-ui: " + session);
  ASSERT_NE(ended, std::string::npos) << text;
  EXPECT_NE(text.find("lumivox-ui: tray delete 130\n", ended), std::string::npos) << text;
  // The trace says each box with its whole text, escaped, as it opens.
  EXPECT_NE(text.find("lumivox-ui: box 1 open type=0x"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEndTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Shutdown" : "LogOff");
                         });

// The receiver stand-in runs while its instance mutex exists.
bool ReceiverRuns() {
  win::HANDLE instance = win::OpenMutexA(win::SYNCHRONIZE, win::FALSE, "LvoxRcvr_Instance");
  if (instance == nullptr) return false;
  win::CloseHandle(instance);
  return true;
}

std::string BoxText(HeadlessClient& client) {
  return Line(Expect(client, "boxes"), "box ");
}

// The controller under Windows 95 with the real receiver stand-in installed and the launcher-list
// program LaunchLog.exe as its only launcher.
class ServiceModeTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    install_ = std::make_unique<lvtest::ReceiverInstall>();
    install_->WriteSettings("[Scan]\nAutoScan = 0\n");
    std::remove(LogPath().c_str());
    SetLauncher(lvtest::ProgramDir() + "/LaunchLog.exe");
    lvtest::SetNumberItem("\\PLM", "StopTimeOut", 1500);
    // A start reads it and says so when it is missing.
    SetText("\\PLSYSTRAY", "PLDisplayAutoScanChannelStatus", "FALSE");
  }
  void TearDown() override {
    // A launcher-list program that the controller started as it ended may still be writing: it
    // reads FullPath as it runs, and would write into the next test's list.
    EXPECT_TRUE(Eventually(
        [] { return lvtest::ProcessesRunning(lvtest::ProgramDir() + "/LaunchLog.exe").empty(); }));
    install_.reset();
    SetText("\\PLSYSTRAY", "PLDisplayAutoScanChannelStatus", "");
  }

  std::string LogPath() const { return install_->Dir() + "/launcher.log"; }
  // The switch of each launcher-list start, in the order they came.
  std::vector<std::string> Switches() const {
    std::vector<std::string> switches;
    std::ifstream log(LogPath());
    std::string line;
    while (std::getline(log, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::size_t last = line.rfind(' ');
      switches.push_back(last == std::string::npos ? line : line.substr(last + 1));
    }
    return switches;
  }
  bool SwitchesAre(const std::vector<std::string>& expected) const {
    return Eventually([&] { return Switches() == expected; });
  }
  // The same, where the last two launches follow each other too closely for their order in the
  // log to be theirs: /SHUTDOWN after the loop, just after the /STOP of the shutdown's close or the
  // /START of a start that the end waited for.
  bool SwitchesEndWithTheShutdown(std::vector<std::string> expected) const {
    std::sort(expected.end() - 2, expected.end());
    return Eventually([&] {
      std::vector<std::string> got = Switches();
      if (got.size() != expected.size()) return false;
      std::sort(got.end() - 2, got.end());
      return got == expected;
    });
  }

  // The launcher list hears of a start after the receiver runs, through a program of its own: a
  // test that went on at once could have its next launch logged before that one.
  bool StartLaunchLogged() const {
    return Eventually([&] {
      std::vector<std::string> switches = Switches();
      return std::find(switches.begin(), switches.end(), "/START") != switches.end();
    });
  }

  // A controller whose automatic start comes at once; connected once the receiver runs.
  std::unique_ptr<TrayProcess> RunningController(const std::vector<std::string>& env = kHeadless) {
    lvtest::SetNumberItem("\\PLM", "StartupDelay", 0);
    auto tray = std::make_unique<TrayProcess>(std::vector<std::string>{}, env);
    client_ = tray->Connect();
    EXPECT_TRUE(client_.has_value());
    if (client_) Expect(*client_, "wait icon 131 30000");
    EXPECT_TRUE(ReceiverRuns());
    EXPECT_TRUE(StartLaunchLogged()) << ::testing::PrintToString(Switches());
    return tray;
  }
  HeadlessClient& Client() { return *client_; }
  // A controller whose receiver start has begun and goes on for a while (its command interface
  // answers 60 s after it runs).
  std::unique_ptr<TrayProcess> StartingController() {
    install_->WriteSettings("[Receiver]\nListenDelayMs = 60000\n[Scan]\nAutoScan = 0\n");
    lvtest::SetNumberItem("\\PLM", "StartupDelay", 0);
    auto tray = std::make_unique<TrayProcess>(std::vector<std::string>{}, kHeadless);
    if (!Eventually(ReceiverRuns)) return nullptr;
    return tray;
  }

  std::unique_ptr<lvtest::ReceiverInstall> install_;
  std::optional<HeadlessClient> client_;
};

TEST_F(ServiceModeTest, TheLauncherListHearsOfTheWholeLifeInOrder) {
  auto tray = RunningController();
  EXPECT_TRUE(SwitchesAre({"/BOOTUP", "/START"})) << ::testing::PrintToString(Switches());
  Expect(Client(), "rclick 130");
  Expect(Client(), "wait menu");
  Expect(Client(), "choose 32774");
  Expect(Client(), "wait box");
  Expect(Client(), "answer top yes");
  Expect(Client(), "wait icon 129");
  EXPECT_FALSE(ReceiverRuns());
  EXPECT_TRUE(SwitchesAre({"/BOOTUP", "/START", "/STOP"})) << ::testing::PrintToString(Switches());
  // The receiver counts as stopped: the shutdown ends the controller at once.
  EXPECT_EQ(tray->Signal(SIGTERM), 0);
  EXPECT_TRUE(SwitchesAre({"/BOOTUP", "/START", "/STOP", "/SHUTDOWN"}))
      << ::testing::PrintToString(Switches());
}

TEST_F(ServiceModeTest, TheExternalStopClosesTheReceiverEndsTheControllerAndThenItself) {
  auto tray = RunningController();
  std::string trace = lvtest::ScratchDir() + "/stop-trace.txt";
  TrayProcess stop({"STOP"}, {"LUMIVOX_UI=headless", "LUMIVOX_UI_TRACE=1"}, trace);
  EXPECT_EQ(tray->Wait(), 0);
  EXPECT_TRUE(Eventually([] { return !ReceiverRuns(); })) << "the ordered end closes the receiver";
  EXPECT_EQ(stop.Wait(), 0);
  const std::string text = lvtest::FileContents(trace);
  EXPECT_EQ(text.find(" box "), std::string::npos) << "the stop ends silently: " << text;
  // The close for an ordered end tells the launcher list nothing but the end of the session.
  EXPECT_TRUE(SwitchesAre({"/BOOTUP", "/START", "/SHUTDOWN"}))
      << ::testing::PrintToString(Switches());
}

TEST_F(ServiceModeTest, TheExternalStopWaitsForAReceiverStartToEnd) {
  // The receiver's command interface answers only after a while: the start is under way meanwhile.
  auto tray = StartingController();
  ASSERT_TRUE(tray);
  TrayProcess stop({"STOP"}, kHeadless);
  EXPECT_EQ(tray->Wait(), 0);
  EXPECT_TRUE(Eventually([] { return !ReceiverRuns(); }))
      << "the start ended, and the receiver it started was closed";
  EXPECT_EQ(stop.Wait(), 0);
  EXPECT_TRUE(SwitchesEndWithTheShutdown({"/BOOTUP", "/START", "/SHUTDOWN"}))
      << ::testing::PrintToString(Switches());
}

TEST_F(ServiceModeTest, ASecondStopWhileTheFirstIsTakenFindsNoControllerToAsk) {
  auto tray = StartingController();
  ASSERT_TRUE(tray);
  TrayProcess first({"STOP"}, kHeadless);
  auto first_client = first.Connect();
  ASSERT_TRUE(first_client.has_value());
  // The controller took the first request and waits for its receiver's start to end.
  ASSERT_TRUE(Eventually(EndAllEventTaken));
  TrayProcess second({"STOP"}, kHeadless);
  auto second_client = second.Connect();
  ASSERT_TRUE(second_client.has_value());
  Expect(*second_client, "wait box");
  EXPECT_NE(BoxText(*second_client).find("text=\"Unable to open event PLSYSTRAY_EXTERNAL_STOP!\""),
            std::string::npos)
      << BoxText(*second_client);
  second_client->Send("answer top ok");  // the stop ends at once, maybe before the reply
  EXPECT_EQ(second.Wait(), 1) << "it had nothing to stop";
  // The first one's stop goes on as if it were alone.
  EXPECT_EQ(tray->Wait(), 0);
  EXPECT_TRUE(Eventually([] { return !ReceiverRuns(); }));
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_TRUE(SwitchesEndWithTheShutdown({"/BOOTUP", "/START", "/SHUTDOWN"}))
      << ::testing::PrintToString(Switches());
}

struct AbsentControllerCase {
  const char* name;
  std::vector<std::string> env;
};
void PrintTo(const AbsentControllerCase& c, std::ostream* out) {
  *out << c.name;
}

class AbsentControllerTest : public ServiceModeTest,
                             public ::testing::WithParamInterface<AbsentControllerCase> {};

TEST_P(AbsentControllerTest, TheStopSaysThatNoControllerCouldBeAsked) {
  std::unique_ptr<TrayProcess> controller;
  if (!GetParam().env.empty()) {
    // A controller without the service mode holds no end-all event.
    controller = RunningController(GetParam().env);
    Expect(Client(), "wait box");
    Expect(Client(), "answer top ok");
  }
  TrayProcess stop({"STOP"}, kHeadless);
  auto client = stop.Connect();
  ASSERT_TRUE(client.has_value());
  Expect(*client, "wait box");
  EXPECT_EQ(BoxText(*client),
            "box 1 owner=0x0 type=0x10 buttons=ok caption=\"ERROR\" "
            "text=\"Unable to open event PLSYSTRAY_EXTERNAL_STOP!\"");
  client->Send("answer top ok");  // the stop ends at once, maybe before the reply
  EXPECT_EQ(stop.Wait(), 1) << "it had nothing to stop";
  if (controller) {
    EXPECT_TRUE(ReceiverRuns());
    EXPECT_EQ(HeadlessClient::Lines(Expect(Client(), "tray"), "tray ").size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Controllers, AbsentControllerTest,
                         ::testing::Values(AbsentControllerCase{"None", {}},
                                           AbsentControllerCase{"WindowsNt", kHeadlessNt}),
                         [](const ::testing::TestParamInfo<AbsentControllerCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ServiceModeTest, AControllerThatDiesWhileTheStopWaitsLeavesNothingForTheNext) {
  auto tray = StartingController();
  ASSERT_TRUE(tray);
  TrayProcess stop({"STOP"}, kHeadless);
  auto stop_client = stop.Connect();
  ASSERT_TRUE(stop_client.has_value());
  // The end-all event was signalled once the watcher waits for the start; the controller dies.
  ASSERT_TRUE(Eventually([&] { return stop_client->Send("ping").ok; }));
  ASSERT_TRUE(Eventually(EndAllEventTaken));
  EXPECT_EQ(tray->Signal(SIGKILL), 128 + SIGKILL);
  tray.reset();
  Expect(*stop_client, "wait box 30000");
  EXPECT_NE(BoxText(*stop_client).find("text=\"Unable to close Pellory correctly!\""),
            std::string::npos)
      << BoxText(*stop_client);
  stop_client->Send("answer top ok");  // the stop ends at once, maybe before the reply
  EXPECT_EQ(stop.Wait(), 1) << "the controller did not end in order";

  // The next controller finds fresh events: it keeps running until it is asked to end. (The
  // receiver that the dead controller was starting goes with the installation.)
  install_ = std::make_unique<lvtest::ReceiverInstall>();
  ASSERT_TRUE(Eventually([] { return !ReceiverRuns(); }));
  install_->WriteSettings("[Scan]\nAutoScan = 0\n");
  auto next = RunningController();
  EXPECT_EQ(HeadlessClient::Lines(Expect(Client(), "tray"), "tray ").size(), 1u);
  TrayProcess second_stop({"STOP"}, kHeadless);
  EXPECT_EQ(next->Wait(), 0);
  EXPECT_EQ(second_stop.Wait(), 0);
  EXPECT_TRUE(Eventually([] { return !ReceiverRuns(); }));
  // Its last launch is the end of the session, before the next test reads the log afresh.
  EXPECT_TRUE(Eventually([&] { return !Switches().empty() && Switches().back() == "/SHUTDOWN"; }));
}

struct ShutdownCase {
  const char* name;
  const char* settings;
  bool closed;  // the receiver signals its close within the 10 s
};
void PrintTo(const ShutdownCase& c, std::ostream* out) {
  *out << c.name;
}

class ShutdownTest : public ServiceModeTest, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(ShutdownTest, TheReceiverIsClosedInOrderAndTheSessionEnds) {
  install_->WriteSettings(GetParam().settings);
  std::string trace = lvtest::ScratchDir() + "/shutdown-trace.txt";
  lvtest::SetNumberItem("\\PLM", "StartupDelay", 0);
  TrayProcess tray({}, {"LUMIVOX_UI=headless", "LUMIVOX_UI_TRACE=1"}, trace);
  auto client = tray.Connect();
  ASSERT_TRUE(client.has_value());
  Expect(*client, "wait icon 131 30000");
  EXPECT_TRUE(StartLaunchLogged()) << ::testing::PrintToString(Switches());
  EXPECT_EQ(tray.Signal(SIGTERM), 0);
  const std::string text = lvtest::FileContents(trace);
  EXPECT_EQ(text.find(" box "), std::string::npos) << "no message on this path: " << text;
  if (GetParam().closed) {
    EXPECT_TRUE(Eventually([] { return !ReceiverRuns(); }));
    EXPECT_NE(text.find("tray modify 130 icon=129"), std::string::npos) << text;
    EXPECT_TRUE(SwitchesEndWithTheShutdown({"/BOOTUP", "/START", "/STOP", "/SHUTDOWN"}))
        << ::testing::PrintToString(Switches());
  } else {
    EXPECT_EQ(text.find("tray modify 130 icon=129"), std::string::npos) << text;
    EXPECT_TRUE(SwitchesAre({"/BOOTUP", "/START", "/SHUTDOWN"}))
        << ::testing::PrintToString(Switches());
  }
  EXPECT_NE(text.find("tray delete 130"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, ShutdownTest,
    ::testing::Values(
        ShutdownCase{"Willing", "[Scan]\nAutoScan = 0\n", true},
        ShutdownCase{"RefusesOnce", "[Receiver]\nRefuseCloseCount = 1\n[Scan]\nAutoScan = 0\n",
                     true},
        ShutdownCase{"RefusesTwice", "[Receiver]\nRefuseCloseCount = 2\n[Scan]\nAutoScan = 0\n",
                     true},
        // Only a forced third request closes a receiver that refuses three normal ones.
        ShutdownCase{"RefusesThreeTimes",
                     "[Receiver]\nRefuseCloseCount = 3\n[Scan]\nAutoScan = 0\n", true},
        ShutdownCase{"NeverSignalsItsClose",
                     "[Receiver]\nCloseDelayMs = 10000000\n[Scan]\nAutoScan = 0\n", false}),
    [](const ::testing::TestParamInfo<ShutdownCase>& info) {
      return std::string(info.param.name);
    });

// Nobody answers a box at the end of the session: the verdict of the receiver's own scan, open in
// the notification's thread, closes unanswered, and the receiver is closed in order.
TEST_F(ServiceModeTest, AShutdownClosesTheBoxOfANotificationUnanswered) {
  install_->WriteSettings("");  // the receiver scans by itself as it starts
  SetText("\\PLSYSTRAY", "PLDisplayAutoScanChannelStatus", "TRUE");
  auto tray = RunningController();
  Expect(Client(), "wait box 30000");
  EXPECT_NE(BoxText(Client()).find("caption=\"Scan Channel Finish\""), std::string::npos)
      << BoxText(Client());
  kill(tray->pid(), SIGTERM);
  EXPECT_EQ(tray->WaitAtMost(30), std::optional<int>(0)) << "the end waited for an answer";
  EXPECT_TRUE(Eventually([] { return !ReceiverRuns(); }));
  EXPECT_TRUE(SwitchesEndWithTheShutdown({"/BOOTUP", "/START", "/STOP", "/SHUTDOWN"}))
      << ::testing::PrintToString(Switches());
}

TEST_F(ServiceModeTest, ACancelledShutdownStartsTheReceiverAgain) {
  auto tray = RunningController();
  Expect(Client(), "endsession cancelled");
  EXPECT_TRUE(SwitchesAre({"/BOOTUP", "/START", "/STOP", "/START"}))
      << ::testing::PrintToString(Switches());
  Expect(Client(), "wait icon 131 30000");
  EXPECT_TRUE(ReceiverRuns());
  EXPECT_EQ(tray->Signal(SIGTERM), 0);
  EXPECT_TRUE(
      SwitchesEndWithTheShutdown({"/BOOTUP", "/START", "/STOP", "/START", "/STOP", "/SHUTDOWN"}))
      << ::testing::PrintToString(Switches());
}

TEST_F(ServiceModeTest, ALogOffLeavesTheControllerAndTheReceiverRunning) {
  auto tray = RunningController();
  kill(tray->pid(), SIGHUP);
  // The log-off has been handled once the window thread takes the next command.
  Expect(Client(), "rclick 130");
  Expect(Client(), "wait menu");
  Expect(Client(), "dismiss");
  EXPECT_TRUE(ReceiverRuns());
  EXPECT_NE(Line(Expect(Client(), "tray"), "tray ").find(" icon=131 "), std::string::npos);
  EXPECT_TRUE(SwitchesAre({"/BOOTUP", "/START"})) << ::testing::PrintToString(Switches());
  EXPECT_EQ(tray->Signal(SIGTERM), 0);
  EXPECT_TRUE(SwitchesEndWithTheShutdown({"/BOOTUP", "/START", "/STOP", "/SHUTDOWN"}))
      << ::testing::PrintToString(Switches());
}

struct TrayHostCase {
  const char* name;
  std::vector<std::string> env;
  std::vector<std::string> switches;  // the launcher list's, over the whole life
};
void PrintTo(const TrayHostCase& c, std::ostream* out) {
  *out << c.name;
}

class TrayHostProgramTest : public ServiceModeTest,
                            public ::testing::WithParamInterface<TrayHostCase> {};

TEST_P(TrayHostProgramTest, ANewTrayHostShowsTheIconWithThePictureItHad) {
  auto tray = RunningController(GetParam().env);
  Expect(Client(), "taskbar gone");
  Expect(Client(), "wait notray");
  Expect(Client(), "taskbar created");
  Expect(Client(), "wait icon 131");
  EXPECT_NE(Line(Expect(Client(), "tray"), "tray ").find(" tip=\"Lumivox Receiver Settings\""),
            std::string::npos);
  // And every time again.
  Expect(Client(), "taskbar gone");
  Expect(Client(), "wait notray");
  Expect(Client(), "taskbar created");
  Expect(Client(), "wait icon 131");
  EXPECT_EQ(tray->Signal(SIGTERM), 0);
  EXPECT_TRUE(SwitchesEndWithTheShutdown(GetParam().switches))
      << ::testing::PrintToString(Switches());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TrayHostProgramTest,
    ::testing::Values(
        TrayHostCase{"Windows95", kHeadless, {"/BOOTUP", "/START", "/STOP", "/SHUTDOWN"}},
        TrayHostCase{"WindowsNt", kHeadlessNt, {"/START", "/STOP"}}),
    [](const ::testing::TestParamInfo<TrayHostCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(ProgramTest, ALogonWhileNoTrayHostRunsLeavesTheIconToTheNextHost) {
  TrayProcess tray({}, kHeadless);
  auto client = tray.Connect();
  ASSERT_TRUE(client.has_value());
  Expect(*client, "wait icon 129");
  Expect(*client, "taskbar gone");
  Expect(*client, "wait notray");
  // The watcher cannot put the icon back yet; the refused add leaves it to the next one. (The
  // watcher waits for a logon once the set-up has started it.)
  std::string ctl = lvtest::ProgramDir() + "/lumivoxctl logon >/dev/null 2>&1";
  EXPECT_TRUE(Eventually([&] { return system(ctl.c_str()) == 0; }));
  Expect(*client, "taskbar created");
  Expect(*client, "wait icon 129");
  EXPECT_EQ(HeadlessClient::Lines(Expect(*client, "tray"), "tray ").size(), 1u);
  EXPECT_EQ(tray.Signal(SIGTERM), 0);
}

TEST_F(ServiceModeTest, UnderWindowsNtNoneOfTheServiceModeRuns) {
  auto tray = RunningController(kHeadlessNt);
  Expect(Client(), "wait box");
  Expect(Client(), "answer top ok");
  // No watcher: no logon to signal by hand, and a log-off ends the controller.
  std::string ctl = lvtest::ProgramDir() + "/lumivoxctl logon >/dev/null 2>&1";
  int status = system(ctl.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 3);
  // A log-off is not a shutdown: the receiver is not closed, and no launcher hears of the end.
  EXPECT_EQ(tray->Signal(SIGHUP), 0);
  EXPECT_TRUE(ReceiverRuns());
  EXPECT_TRUE(SwitchesAre({"/START"})) << ::testing::PrintToString(Switches());
}

// The receiver ends without the controller's stop: the controller follows it into Stopped as its
// own stop would, says so only when the end was not an ordered close, and starts it again at once.
struct ReceiverEndCase {
  const char* name;
  bool killed;  // else closed in order from outside, as lumivoxctl close does
};
class ReceiverEndTest : public ServiceModeTest,
                        public ::testing::WithParamInterface<ReceiverEndCase> {};

TEST_P(ReceiverEndTest, TheControllerFollowsTheReceiverIntoStopped) {
  auto tray = RunningController();
  if (GetParam().killed) {
    for (win::DWORD pid : lvtest::ReceiverProcesses(install_->Dir())) kill(pid, SIGKILL);
  } else {
    win::DWORD status = 0;
    ASSERT_EQ(RequestReceiverClose(0, &status), 1u);
  }
  Expect(Client(), "wait icon 129 30000");
  if (GetParam().killed) {
    Expect(Client(), "wait box 30000");
    EXPECT_NE(BoxText(Client()).find("caption=\"Lumivox Receiver Already Closed\""),
              std::string::npos)
        << BoxText(Client());
    Expect(Client(), "answer top ok");
  }
  EXPECT_TRUE(Eventually([] { return !ReceiverRuns(); }));
  EXPECT_TRUE(SwitchesAre({"/BOOTUP", "/START", "/STOP"})) << ::testing::PrintToString(Switches());
  // The stopped menu: Start may be chosen again at once, and starts the receiver.
  Expect(Client(), "rclick 130");
  Expect(Client(), "wait menu");
  const auto items = HeadlessClient::Lines(Expect(Client(), "menu"), "item ");
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items[0].rfind("item 32773 enabled ", 0), 0u) << items[0];
  EXPECT_EQ(items[1].rfind("item 32774 grayed ", 0), 0u) << items[1];
  Expect(Client(), "choose 32773");
  Expect(Client(), "wait icon 131 30000");
  EXPECT_TRUE(ReceiverRuns());
  // A box of the end that nobody answered would still be open.
  EXPECT_TRUE(HeadlessClient::Lines(Expect(Client(), "boxes"), "box ").empty())
      << BoxText(Client());
  EXPECT_EQ(tray->Signal(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, ReceiverEndTest,
                         ::testing::Values(ReceiverEndCase{"Killed", true},
                                           ReceiverEndCase{"ClosedFromOutside", false}),
                         [](const ::testing::TestParamInfo<ReceiverEndCase>& info) {
                           return std::string(info.param.name);
                         });

// Nothing to close: an end of the session that finds the receiver stopped by the user, or not yet
// started, ends at once, without a close request and its wait.
struct NothingToCloseCase {
  const char* name;
  bool stoppedByTheUser;  // else the automatic start is still far away
};
class NothingToCloseTest : public ServiceModeTest,
                           public ::testing::WithParamInterface<NothingToCloseCase> {};

TEST_P(NothingToCloseTest, TheSessionEndsWithoutACloseRequest) {
  const bool stopped = GetParam().stoppedByTheUser;
  const std::string trace = lvtest::ScratchDir() + "/nothing-to-close-trace.txt";
  lvtest::SetNumberItem("\\PLM", "StartupDelay", stopped ? 0 : 100);
  TrayProcess tray({}, {"LUMIVOX_UI=headless", "LUMIVOX_UI_TRACE=1"}, trace);
  auto client = tray.Connect();
  ASSERT_TRUE(client.has_value());
  if (stopped) {
    Expect(*client, "wait icon 131 30000");
    // The start's launch logged first: two launches a moment apart may log in either order.
    EXPECT_TRUE(StartLaunchLogged()) << ::testing::PrintToString(Switches());
    Expect(*client, "rclick 130");
    Expect(*client, "wait menu");
    Expect(*client, "choose 32774");
    Expect(*client, "wait box");
    Expect(*client, "answer top yes");
  }
  Expect(*client, "wait icon 129 30000");
  EXPECT_EQ(tray.Signal(SIGTERM), 0);
  const std::string text = lvtest::FileContents(trace);
  const std::size_t ended = text.find("lumivox-ui: end of session: shutdown\n");
  ASSERT_NE(ended, std::string::npos) << text;
  const std::size_t removed = text.find("lumivox-ui: tray delete 130", ended);
  ASSERT_NE(removed, std::string::npos) << text;
  EXPECT_EQ(text.substr(ended, removed - ended).find("tray modify"), std::string::npos)
      << "the end showed a stop of its own: " << text;
  EXPECT_TRUE(SwitchesEndWithTheShutdown(
      stopped ? std::vector<std::string>{"/BOOTUP", "/START", "/STOP", "/SHUTDOWN"}
              : std::vector<std::string>{"/BOOTUP", "/SHUTDOWN"}))
      << ::testing::PrintToString(Switches());
}

INSTANTIATE_TEST_SUITE_P(Receivers, NothingToCloseTest,
                         ::testing::Values(NothingToCloseCase{"StoppedByTheUser", true},
                                           NothingToCloseCase{"NotYetStarted", false}),
                         [](const ::testing::TestParamInfo<NothingToCloseCase>& info) {
                           return std::string(info.param.name);
                         });

// A shutdown that another program cancels brings back only a receiver that the end itself
// closed: one that the user had stopped stays stopped.
TEST_F(ServiceModeTest, ACancelledShutdownLeavesAReceiverTheUserStoppedStopped) {
  auto tray = RunningController();
  Expect(Client(), "rclick 130");
  Expect(Client(), "wait menu");
  Expect(Client(), "choose 32774");
  Expect(Client(), "wait box");
  Expect(Client(), "answer top yes");
  Expect(Client(), "wait icon 129 30000");
  Expect(Client(), "endsession cancelled");
  // The menu opens once the window's thread has handled the cancelled end.
  Expect(Client(), "rclick 130");
  Expect(Client(), "wait menu");
  const auto items = HeadlessClient::Lines(Expect(Client(), "menu"), "item ");
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items[0].rfind("item 32773 enabled ", 0), 0u) << items[0];
  Expect(Client(), "dismiss");
  EXPECT_FALSE(ReceiverRuns());
  EXPECT_TRUE(SwitchesAre({"/BOOTUP", "/START", "/STOP"})) << ::testing::PrintToString(Switches());
  EXPECT_EQ(tray->Signal(SIGTERM), 0);
}

// Whatever the settings and the receiver do, the end of the session comes in time: the pause
// between close requests is held to its bound.
TEST_F(ServiceModeTest, AnAbsurdStopTimeOutStillEndsTheSessionInTime) {
  install_->WriteSettings("[Receiver]\nRefuseCloseCount = 3\n[Scan]\nAutoScan = 0\n");
  lvtest::SetNumberItem("\\PLM", "StopTimeOut", 0xFFFFFFFF);
  auto tray = RunningController();
  kill(tray->pid(), SIGTERM);
  EXPECT_EQ(tray->WaitAtMost(30), std::optional<int>(0)) << "the end waited for the pause";
  EXPECT_TRUE(Eventually([] { return !ReceiverRuns(); }));
  EXPECT_TRUE(SwitchesEndWithTheShutdown({"/BOOTUP", "/START", "/STOP", "/SHUTDOWN"}))
      << ::testing::PrintToString(Switches());
}

// STOP needs no display (a log-out script, a terminal): without one it says on standard error what
// it would have shown, and its exit status tells whether there was a controller to stop.
TEST_F(ServiceModeTest, StopWithoutADisplaySaysWhatItWouldShowAndTellsByItsStatus) {
  const std::string said = lvtest::ScratchDir() + "/stop-stderr.txt";
  const std::string stop = "env -u DISPLAY -u WAYLAND_DISPLAY -u LUMIVOX_UI '" +
                           lvtest::ProgramDir() + "/lumivox-tray' STOP 2>'" + said + "'";
  int status = system(stop.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << "nothing to stop";
  EXPECT_EQ(lvtest::FileContents(said),
            "lumivox-tray: ERROR: Unable to open event PLSYSTRAY_EXTERNAL_STOP!\n");

  auto tray = RunningController();
  status = system(stop.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  EXPECT_EQ(lvtest::FileContents(said), "");
  EXPECT_EQ(tray->Wait(), 0);
  EXPECT_TRUE(Eventually([] { return !ReceiverRuns(); }));
}

// A receiver that is there but answers nothing (stopped by a signal: its endpoint still takes
// connections) holds the end of the session no longer than the end's own bound.
TEST_F(ServiceModeTest, AMuteReceiverStillLetsTheSessionEndInTime) {
  auto tray = RunningController();
  const std::vector<win::DWORD> receivers = lvtest::ReceiverProcesses(install_->Dir());
  ASSERT_FALSE(receivers.empty());
  for (win::DWORD pid : receivers) kill(pid, SIGSTOP);
  kill(tray->pid(), SIGTERM);
  const std::optional<int> ended = tray->WaitAtMost(30);
  for (win::DWORD pid : receivers) {
    kill(pid, SIGCONT);
    kill(pid, SIGKILL);
  }
  EXPECT_EQ(ended, std::optional<int>(0)) << "the end waited for a mute receiver";
}

}  // namespace
