// The Windows 95 set-up and exit work of the application object in the test process: the service
// registration through KERNEL32.DLL with its messages, and the launcher list told /BOOTUP whatever
// failed before it.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tray_app.h"
#include "platform/module/module.h"
#include "platform/registry/registry.h"
#include "tests/app/app_fixture.h"
#include "tests/app/program.h"
#include "tests/receiver/receiver_test_support.h"
#include "tests/support/test_support.h"

namespace {

using lvtest::Driver;
using lvtest::Expect;
using lvtest::HeadlessClient;

// The set-up as the start-up step runs it under Windows 95. The watcher's thread, which would wait
// for the rest of the test process, is not started; whether it can be is the case's.
class SetupApp : public CTrayApp {
 public:
  // The base object is built first and OsKind is set afterwards, so a test may still overwrite it
  // before calling anything, as OtherKindsRegisterNothing does.
  explicit SetupApp(bool watcherStarts) : watcherStarts_(watcherStarts) { OsKind = OsWindows95; }
  using CTrayApp::RunExitWork;
  using CTrayApp::RunWindows95Setup;

 protected:
  bool StartBootupWatcher() override { return watcherStarts_; }

 private:
  bool watcherStarts_;
};

// One row holds the single thing that goes wrong and what must be seen afterwards: the boxes in
// order and whether the process ends up registered.
struct SetupCase {
  const char* name;
  const char* failingCall;  // of the module table, once; null: none
  bool watcherStarts;
  std::vector<std::string> captions;  // of the boxes, in order
  bool registered;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const SetupCase& c, std::ostream* out) {
  *out << c.name;
}

class Windows95SetupTest : public lvtest::TrayTest,
                           public ::testing::WithParamInterface<SetupCase> {
 protected:
  void SetUp() override {
    TrayTest::SetUp();
    install_ = std::make_unique<lvtest::ReceiverInstall>();
    // A log left from an earlier case would satisfy the /BOOTUP check before this case's launcher
    // has run.
    std::remove(LogPath().c_str());
    std::string launcher = lvtest::ProgramDir() + "/LaunchLog.exe";
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE,
                                   "SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLLAUNCHER", 0, nullptr,
                                   0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    // The size of a REG_SZ value counts the terminating null, hence the + 1.
    win::RegSetValueExA(key, "Launcher0", 0, win::REG_SZ,
                        reinterpret_cast<const win::BYTE*>(launcher.c_str()),
                        static_cast<win::DWORD>(launcher.size() + 1));
    win::RegCloseKey(key);
  }
  // An injected failure that no call used up would hit the next test, so both counts go back to
  // zero before the rest is undone in reverse order of SetUp.
  void TearDown() override {
    platform::InjectModuleFailures("LoadLibraryA", 0);
    platform::InjectModuleFailures("GetProcAddress", 0);
    install_.reset();
    TrayTest::TearDown();
  }
  std::string LogPath() const { return install_->Dir() + "/launcher.log"; }

  std::unique_ptr<lvtest::ReceiverInstall> install_;
};

TEST_P(Windows95SetupTest, RegistersWhereItCanSaysWhatFailedAndTellsTheLauncherListInEveryCase) {
  const SetupCase& c = GetParam();
  if (c.failingCall != nullptr) platform::InjectModuleFailures(c.failingCall, 1);
  SetupApp app(c.watcherStarts);
  std::vector<std::string> captions;
  // The set-up blocks on each box, so the answers must come from beside it. The captions collected
  // here are read only after Join.
  Driver user([&](HeadlessClient& client) {
    std::string answered;
    for (std::size_t i = 0; i < c.captions.size(); ++i) {
      // The box answered last may still be listed for a moment: wait for the next one.
      std::string box;
      // The sleeps bound the wait at 400 times 25 ms, about 10 s. The whole line is compared, not
      // the caption, since NoRegisterServiceProcess expects two boxes with the same caption.
      for (int look = 0; look < 400 && (box.empty() || box == answered); ++look) {
        Expect(client, "wait box");
        box = lvtest::Line(Expect(client, "boxes"), "box ");
        if (box.empty() || box == answered)
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      // 0x1010 is MB_SYSTEMMODAL (0x1000) with MB_ICONHAND (0x10) and a lone OK button.
      EXPECT_NE(box.find(" owner=0x0 type=0x1010 "), std::string::npos) << box;
      std::size_t at = box.find("caption=\"");
      // Leaving early keeps the list short, so the comparison with the expected captions fails.
      if (at == std::string::npos) break;
      // Skips the 9 characters of caption=" to reach the text before the closing quote.
      at += 9;
      captions.push_back(box.substr(at, box.find('"', at) - at));
      answered = box;
      // The number starts after "box ": in "box 1 owner=..." the next space is at 5, so one
      // character is taken and "answer 1 ok" is sent.
      Expect(client, "answer " + box.substr(4, box.find(' ', 4) - 4) + " ok");
    }
  });
  app.RunWindows95Setup();
  user.Join();
  EXPECT_EQ(captions, c.captions);
  EXPECT_EQ(platform::IsServiceProcessRegistered(), c.registered);
  // The launcher is a program of its own and may write late, so its log is polled. A missing or
  // empty file counts as not yet.
  EXPECT_TRUE(lvtest::Eventually([&] {
    std::ifstream log(LogPath());
    std::string line;
    return std::getline(log, line) && line.find(" /BOOTUP") != std::string::npos;
  })) << "the launcher list hears of the start of the session";
  app.RunExitWork();
  EXPECT_FALSE(platform::IsServiceProcessRegistered());
}

// One failing module call brings two boxes and no registration, while a missing watcher brings one
// box and leaves the registration in place.
INSTANTIATE_TEST_SUITE_P(
    Failures, Windows95SetupTest,
    ::testing::Values(SetupCase{"NothingFails", nullptr, true, {}, true},
                      SetupCase{"NoKernel32",
                                "LoadLibraryA",
                                true,
                                {"Failed To Load Library", "Win32 API Failed"},
                                false},
                      SetupCase{"NoRegisterServiceProcess",
                                "GetProcAddress",
                                true,
                                {"Win32 API Failed", "Win32 API Failed"},
                                false},
                      SetupCase{"NoWatcherThread", nullptr, false, {"Win32 API Failed"}, true}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

TEST(SetServiceProcessTest, OtherKindsRegisterNothing) {
  for (win::DWORD kind : {OsNt, OsWin32s, OsUnsupported}) {
    SetupApp app(true);
    app.OsKind = kind;
    // The failure is a trap: a call that went on to load the library would use it up and could not
    // report success.
    platform::InjectModuleFailures("LoadLibraryA", 1);
    EXPECT_EQ(app.SetServiceProcess(0, win::RSP_SIMPLE_SERVICE), 1u) << std::hex << kind;
    EXPECT_FALSE(platform::IsServiceProcessRegistered());
    // No fixture clears the unused failure here, so each pass does it.
    platform::InjectModuleFailures("LoadLibraryA", 0);
  }
}

}  // namespace
