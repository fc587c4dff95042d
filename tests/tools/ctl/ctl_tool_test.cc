// lumivoxctl against the real receiver stand-in: its command lines, what it prints, its exit codes,
// `watch` until it is interrupted, and a peer at the receiver's endpoint that never answers.
#include "tools/ctl/ctl_tool.h"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "command/receiver_commands.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/process/process.h"
#include "tests/command/mute_endpoint.h"
#include "tests/command/plm_test_server.h"
#include "tests/receiver/receiver_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

using lvctl::RunCtl;

// Set while the globals are initialised, before a test body runs; the tests that rely on the
// scaled pace assert it first.
const bool kTimeScaled = lvtest::ScaleTestTime();
constexpr auto kHangGuard = std::chrono::seconds(30);

// Keeps what the tool prints, lines and errors apart, so that a test can read it while RunCtl
// still runs on another thread. One mutex guards both vectors, and the readers return joined
// copies, so what they hand out does not change under the caller.
class CapturedOutput : public lvctl::CtlOutput {
 public:
  void Line(const std::string& text) override { Add(&lines_, text); }
  void Error(const std::string& text) override { Add(&errors_, text); }

  std::string Lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return Join(lines_);
  }
  std::string Errors() {
    std::lock_guard<std::mutex> hold(mutex_);
    return Join(errors_);
  }
  // Waits until a line holding `text` has come; false when none came within the hang guard.
  bool WaitForLine(const std::string& text) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The predicate is asked before the first sleep, so a line that came before this call counts
    // too. An error also wakes the wait, but only the lines are searched.
    return arrived_.wait_for(hold, kHangGuard,
                             [&] { return Join(lines_).find(text) != std::string::npos; });
  }

 private:
  void Add(std::vector<std::string>* to, const std::string& text) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      to->push_back(text);
    }
    // Notified once the mutex is free, so that a woken reader does not block on it at once.
    arrived_.notify_all();
  }
  // Ends each entry with a newline, the last one too, so a test can match the end of a line as
  // well as its text. Without entries the result is an empty string.
  static std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_, errors_;
};

struct CtlRun {
  int code;
  std::string lines;
  std::string errors;
};

// Runs one command inside the test process; `args` are the words after the program's name. It
// returns when the command does, so a `watch` run this way needs a `stop` event that is already
// set or that another thread sets.
CtlRun Ctl(std::vector<std::string> args, win::HANDLE stop = nullptr) {
  CapturedOutput output;
  const int code = RunCtl(args, output, stop);
  return {code, output.Lines(), output.Errors()};
}

// `error` is a fragment that must occur somewhere in the errors, not their whole text.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* error;
};
// GoogleTest finds this by argument-dependent lookup and shows the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* out) {
  *out << c.name;
}

class CtlUsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(CtlUsageTest, BadCommandLinesAreRefusedBeforeAnythingIsAsked) {
  ASSERT_TRUE(kTimeScaled);
  CtlRun run = Ctl(GetParam().args);
  EXPECT_EQ(run.code, lvctl::kExitUsage);
  EXPECT_NE(run.errors.find(GetParam().error), std::string::npos) << run.errors;
  EXPECT_EQ(run.lines, "");
}

// 4294967296 is 2^32, one more than an unsigned 32-bit number holds; 4294967295 is accepted in
// MinDiskBeyondTheDiskSaysSo. "-1" and "10MB" catch a parser that wraps a negative number or stops
// quietly at the first character that is no digit. The names become parts of test names, so they
// must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, CtlUsageTest,
    testing::Values(
        UsageCase{"Nothing", {}, "no command given"},
        UsageCase{"Unknown", {"restart"}, "unknown command 'restart'"},
        UsageCase{"CloseWithAnotherOption", {"close", "--now"}, "wrong arguments for 'close'"},
        UsageCase{"ScanWithoutVerb", {"scan"}, "wrong arguments for 'scan'"},
        UsageCase{"ScanWithUnknownVerb", {"scan", "pause"}, "wrong arguments for 'scan'"},
        UsageCase{"StatusWithArgument", {"status", "now"}, "wrong arguments for 'status'"},
        UsageCase{"MinDiskMissing", {"min-disk"}, "wrong arguments for 'min-disk'"},
        UsageCase{"MinDiskText", {"min-disk", "ten"}, "not 'ten'"},
        UsageCase{"MinDiskNegative", {"min-disk", "-1"}, "not '-1'"},
        UsageCase{"MinDiskTooLarge", {"min-disk", "4294967296"}, "not '4294967296'"},
        UsageCase{"MinDiskWithUnit", {"min-disk", "10MB"}, "not '10MB'"},
        UsageCase{"AnnounceWithArgument",
                  {"announce-upgrade", "now"},
                  "wrong arguments for 'announce-upgrade'"},
        UsageCase{"LogonWithArgument", {"logon", "now"}, "wrong arguments for 'logon'"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST(CtlTest, HelpNamesEveryCommand) {
  CtlRun run = Ctl({"--help"});
  EXPECT_EQ(run.code, lvctl::kExitOk);
  for (const char* command : {"launch", "close [--force]", "scan start", "scan stop", "min-disk MB",
                              "status", "watch", "announce-upgrade", "logon", "Exit status"}) {
    EXPECT_NE(run.lines.find(command), std::string::npos) << command;
  }
}

struct NoReceiverCase {
  const char* name;
  std::vector<std::string> args;
  int code;
  const char* text;  // in the lines or the errors
};
void PrintTo(const NoReceiverCase& c, std::ostream* out) {
  *out << c.name;
}

class CtlWithoutReceiverTest : public testing::TestWithParam<NoReceiverCase> {};

TEST_P(CtlWithoutReceiverTest, SaysThatNoReceiverIsThere) {
  ASSERT_TRUE(kTimeScaled);
  // The scratch directory exists but holds no receiver program. `launch` thus gets past the check
  // for a missing FullPath and fails at the start itself, with "Could not start <".
  lvtest::SetFullPath(lvtest::ScratchDir());
  // Manual-reset and set from the beginning: `watch` finds itself interrupted as soon as it waits,
  // where it would otherwise wait for a receiver that never comes. The other commands get the same
  // event.
  win::HANDLE stop = win::CreateEventA(nullptr, win::TRUE, win::TRUE, nullptr);
  CtlRun run = Ctl(GetParam().args, stop);
  win::CloseHandle(stop);
  EXPECT_EQ(run.code, GetParam().code);
  EXPECT_NE((run.lines + run.errors).find(GetParam().text), std::string::npos)
      << run.lines << run.errors;
}

// `status` stands here twice because a case holds one text: one looks for the receiver's state,
// the other for the counters. MinDiskIsStored expects success, since the minimum goes to the
// registry and that needs no receiver.
INSTANTIATE_TEST_SUITE_P(
    Commands, CtlWithoutReceiverTest,
    testing::Values(
        NoReceiverCase{"Close", {"close"}, lvctl::kExitUnreachable, "no receiver is reachable"},
        NoReceiverCase{"ScanStart", {"scan", "start"}, lvctl::kExitUnreachable, "no receiver runs"},
        NoReceiverCase{"ScanStop", {"scan", "stop"}, lvctl::kExitUnreachable, "no receiver runs"},
        // Interrupted while it waits for a receiver to come.
        NoReceiverCase{"Watch", {"watch"}, lvctl::kExitOk, "waiting for one to start"},
        NoReceiverCase{"Status",
                       {"status"},
                       lvctl::kExitUnreachable,
                       "receiver: not reachable: 0x000006BA (RPC_S_SERVER_UNAVAILABLE, the RPC "
                       "server is unavailable)\n"},
        NoReceiverCase{
            "StatusCounters", {"status"}, lvctl::kExitUnreachable, "counters: not available"},
        NoReceiverCase{"LaunchWithoutProgram", {"launch"}, lvctl::kExitFailed, "Could not start <"},
        NoReceiverCase{"MinDiskIsStored",
                       {"min-disk", "12"},
                       lvctl::kExitOk,
                       "minimum free disk space: 12 MiB"}),
    [](const testing::TestParamInfo<NoReceiverCase>& info) { return info.param.name; });

// The controller holds the announcement from its first look on; the tool signals it once.
TEST(CtlTest, AnnounceUpgradeSignalsTheEventTheControllerHolds) {
  // Auto-reset and not set: the first wait that succeeds clears it, so the second one below must
  // time out. It has to exist before the command runs, because the tool reports the announcement
  // as lost when nobody holds the event.
  win::HANDLE controllers =
      win::CreateEventA(nullptr, win::FALSE, win::FALSE, "PLSYSTRAY_UPGRADE_AVAILABLE");
  ASSERT_NE(controllers, nullptr);
  CtlRun run = Ctl({"announce-upgrade"});
  EXPECT_EQ(run.code, lvctl::kExitOk) << run.errors;
  EXPECT_NE(run.lines.find("upgrade announced"), std::string::npos) << run.lines;
  EXPECT_EQ(win::WaitForSingleObject(controllers, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(controllers, 0), win::WAIT_TIMEOUT)
      << "one announcement is taken once";
  win::CloseHandle(controllers);
}

TEST(CtlTest, AnnounceUpgradeWithoutAControllerSaysItWasLost) {
  CtlRun run = Ctl({"announce-upgrade"});
  EXPECT_EQ(run.code, lvctl::kExitFailed);
  EXPECT_NE(run.errors.find("the announcement was lost"), std::string::npos) << run.errors;
  // OpenEventA creates nothing, so a null handle shows that no event of this name outlived the
  // command.
  win::HANDLE later = win::OpenEventA(win::SYNCHRONIZE, win::FALSE, "PLSYSTRAY_UPGRADE_AVAILABLE");
  EXPECT_EQ(later, nullptr) << "nothing is left behind";
  if (later != nullptr) win::CloseHandle(later);
}

TEST(CtlTest, LogonSignalsTheEventOfTheRunningController) {
  // No event of this name exists yet, so the same command is first seen to fail and then, once the
  // event is there, to succeed.
  CtlRun alone = Ctl({"logon"});
  EXPECT_EQ(alone.code, lvctl::kExitUnreachable);
  EXPECT_NE(alone.errors.find("no controller waits for a logon"), std::string::npos)
      << alone.errors;

  // As the controller's watcher makes it.
  win::HANDLE logon = win::CreateEventA(nullptr, win::TRUE, win::FALSE, "PLSYSTRAY_LOGON_EVENT");
  ASSERT_NE(logon, nullptr);
  CtlRun run = Ctl({"logon"});
  EXPECT_EQ(run.code, lvctl::kExitOk) << run.errors;
  EXPECT_EQ(run.lines, "logon signalled\n");
  EXPECT_EQ(win::WaitForSingleObject(logon, 0), win::WAIT_OBJECT_0);
  win::CloseHandle(logon);
}

// Each test starts from an empty registry, so the FullPath item is absent, and the error has to
// name it.
TEST(CtlTest, LaunchWithoutAnInstallationDirectorySaysWhatIsMissing) {
  ASSERT_TRUE(kTimeScaled);
  CtlRun run = Ctl({"launch"});
  EXPECT_EQ(run.code, lvctl::kExitFailed);
  EXPECT_NE(run.errors.find("FullPath"), std::string::npos) << run.errors;
}

TEST(DescribeNotificationTest, OneLinePerCode) {
  // The last three numbers are the channel, the seconds left and the last compatible channel: {0,
  // 40, 7, 33} reads "channel 40, 7 s left, last compatible channel 33". The constant for no such
  // channel must read "none yet" and not appear as a number.
  const LVOX_SCAN_PROGRESS first{0, 3, 120, LVOX_NO_COMPATIBLE_CHANNEL};
  const LVOX_SCAN_PROGRESS later{0, 40, 7, 33};
  // Two bits that together print as 0x00000022, followed by one phrase for each bit.
  const std::uint32_t flags = SCAN_RESULT_ABORTED | SCAN_RESULT_PREVIOUS_TABLE_KEPT;
  // `data` points to what the code carries: a progress record, the result flags, or nothing. A
  // finished scan with null data must still give a line, only without flags. A code that has no
  // text of its own, 0x2000C, falls back to its number in eight hexadecimal digits.
  struct Case {
    std::uint32_t code;
    const void* data;
    const char* line;
  } cases[] = {
      {NOTIFY_SCAN_PROGRESS, &first,
       "scan progress: channel 3, 120 s left, last compatible channel none yet"},
      {NOTIFY_SCAN_PROGRESS, &later,
       "scan progress: channel 40, 7 s left, last compatible channel 33"},
      {NOTIFY_SCAN_FINISHED, &flags,
       "scan finished (0x00000022): aborted, previous channel table kept"},
      {NOTIFY_SCAN_FINISHED, nullptr, "scan finished"},
      {NOTIFY_DISK_MINIMUM_REACHED, nullptr,
       "disk: minimum free disk space reached, reception paused"},
      {NOTIFY_NO_COMPATIBLE_BROADCASTER, nullptr, "no compatible broadcaster could be selected"},
      {0x2000C, nullptr, "notification 0x0002000C"},
  };
  for (const Case& c : cases) EXPECT_EQ(lvctl::DescribeNotification(c.code, c.data), c.line);
}

// Serves the tests that need a receiver of their own. SetUp starts none: each test calls Launch
// with the settings it needs, or writes settings and runs the tool itself when the launch is meant
// to fail.
class CtlWithReceiverTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kTimeScaled);
    // Set before a receiver starts. The scan test below waits for progress at channel 40, the
    // number given here.
    lvtest::SetNumberItem("\\PLRE", "PLEndChannelScan", 40);
  }
  // Launches through the tool and adopts the receiver, so that it ends with the test.
  void Launch(const std::string& settings) {
    install_.WriteSettings(settings);
    CtlRun run = Ctl({"launch"});
    ASSERT_EQ(run.code, lvctl::kExitOk) << run.errors;
    const std::string prefix = "receiver running, process ";
    // rfind at position 0 matches only at the very start, so this asserts that the output begins
    // with the prefix. The process id follows it, and stoul stops at the newline after the digits.
    ASSERT_EQ(run.lines.rfind(prefix, 0), 0u) << run.lines;
    receiver_ = static_cast<win::DWORD>(std::stoul(run.lines.substr(prefix.size())));
    install_.Adopt(receiver_);
  }
  lvtest::ReceiverInstall install_;
  // Stays 0 until Launch has read the id from the tool's output.
  win::DWORD receiver_ = 0;
};

TEST_F(CtlWithReceiverTest, ScanWatchedAndTheTableInTheStatus) {
  Launch("[Scan]\nAutoScan = 0\n");
  win::HANDLE stop = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
  CapturedOutput watched;
  // Written by the watcher thread and read only after the join, so it needs no lock.
  int watch_code = -1;
  std::thread watcher([&] { watch_code = RunCtl({"watch"}, watched, stop); });

  // The watcher registers on its own thread: scan until it has seen a scan end.
  lvtest::NotificationCollector own;
  // The test's own registration tells when a scan has ended, whether or not the watcher has
  // registered by then.
  ASSERT_TRUE(own.Registered());
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  // A scan that ended before the watcher registered leaves no trace in its output, so another is
  // started until one shows. Waiting for the end on the test's own collector keeps the next `scan
  // start` from meeting a scan that still runs, which the receiver would refuse.
  while (watched.Lines().find("scan finished") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    CtlRun started = Ctl({"scan", "start"});
    ASSERT_EQ(started.code, lvctl::kExitOk) << started.errors;
    ASSERT_FALSE(own.WaitFor(NOTIFY_SCAN_FINISHED).empty());
  }
  EXPECT_TRUE(watched.WaitForLine("scan finished (0x00000011): finished, new channel table used"))
      << watched.Lines();
  EXPECT_TRUE(watched.WaitForLine("scan progress: channel 40, ")) << watched.Lines();
  // `watch` returns only once it is interrupted, so the event must be set before the join.
  win::SetEvent(stop);
  watcher.join();
  win::CloseHandle(stop);
  EXPECT_EQ(watch_code, lvctl::kExitOk);

  // The scan has left a table of two broadcasters, on channels 5 and 33, both below the last
  // channel of 40. The status must list both and mark the one in use.
  CtlRun status = Ctl({"status"});
  EXPECT_EQ(status.code, lvctl::kExitOk) << status.errors;
  EXPECT_NE(status.lines.find("receiver: ready\n"), std::string::npos) << status.lines;
  EXPECT_NE(status.lines.find("files received: "), std::string::npos) << status.lines;
  EXPECT_NE(status.lines.find("bit error rate: 2.5e-04\n"), std::string::npos) << status.lines;
  // The table's file as the file system names it: '/' between its names.
  EXPECT_NE(status.lines.find("broadcasters (" + install_.Dir() +
                              "/CONFIG/brdcstr.cfg): 2\n"
                              "  LVXA    channel     5  id   100  (in use)\n"
                              "  LVXB    channel    33  id   200\n"),
            std::string::npos)
      << status.lines;
}

// Watch runs before any receiver: it waits, and reports the notifications of the one started
// after it.
TEST_F(CtlWithReceiverTest, WatchWaitsForAReceiverStartedAfterIt) {
  // `watch` on a thread of its own, interrupted and joined however the test ends.
  struct WatchRun {
    // The event, the output and the code are declared before `thread`, whose function uses them:
    // members are initialised in the order of their declaration, so all three are ready when the
    // thread starts.
    win::HANDLE stop = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
    CapturedOutput output;
    int code = -1;
    std::thread thread{[this] { code = RunCtl({"watch"}, output, stop); }};
    // Can be called twice, by the test and again by the destructor: the event stays set, and after
    // the first join the thread is no longer joinable. The code is read after the join, so the two
    // threads do not race for it.
    int Stop() {
      win::SetEvent(stop);
      if (thread.joinable()) thread.join();
      return code;
    }
    // Needed when an ASSERT leaves the test early: destroying a std::thread that is still joinable
    // terminates the whole program.
    ~WatchRun() {
      Stop();
      win::CloseHandle(stop);
    }
  };
  // A local of the test body, so the watch is stopped and joined before the fixture's installation
  // is destroyed.
  WatchRun watch;
  // The message shows that the watch has looked and found no receiver. Without this wait the
  // launch below could come first, and the test would no longer cover a receiver that starts
  // later.
  ASSERT_TRUE(lvtest::Eventually([&] {
    return watch.output.Errors().find("no receiver runs yet; waiting for one to start") !=
           std::string::npos;
  })) << watch.output.Errors();

  Launch("[Scan]\nAutoScan = 0\n");
  lvtest::NotificationCollector own;
  ASSERT_TRUE(own.Registered());
  // The watcher's next look may come during a scan: scan until it has seen one end.
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  while (watch.output.Lines().find("scan finished") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    ASSERT_EQ(Ctl({"scan", "start"}).code, lvctl::kExitOk);
    ASSERT_FALSE(own.WaitFor(NOTIFY_SCAN_FINISHED).empty());
  }
  EXPECT_TRUE(
      watch.output.WaitForLine("scan finished (0x00000011): finished, new channel table used"))
      << watch.output.Lines() << watch.output.Errors();
  EXPECT_EQ(watch.Stop(), lvctl::kExitOk);
}

TEST_F(CtlWithReceiverTest, ScanCommandsTheReceiverRefuses) {
  // Long channels keep the first scan going while the second `scan start` and the last `scan stop`
  // are sent.
  Launch("[Scan]\nAutoScan = 0\nChannelMs = 20000\n");
  // With AutoScan at 0 no scan runs yet, so there is nothing to stop. The same command succeeds at
  // the end of the test, when a scan is under way.
  EXPECT_EQ(Ctl({"scan", "stop"}).code, lvctl::kExitFailed);
  EXPECT_EQ(Ctl({"scan", "start"}).code, lvctl::kExitOk);
  CtlRun again = Ctl({"scan", "start"});
  EXPECT_EQ(again.code, lvctl::kExitFailed);
  EXPECT_NE(again.errors.find("did not start a scan"), std::string::npos) << again.errors;
  EXPECT_EQ(Ctl({"scan", "stop"}).code, lvctl::kExitOk);
}

TEST_F(CtlWithReceiverTest, CloseRefusedThenForced) {
  Launch("[Receiver]\nRefuseCloseCount = 3\n[Scan]\nAutoScan = 0\n");
  // The plain close must pass on the receiver's refusal code and point to --force. The forced one
  // must then end that same receiver, which the exit code of the process itself confirms, not only
  // the tool's.
  CtlRun refused = Ctl({"close"});
  EXPECT_EQ(refused.code, lvctl::kExitFailed);
  EXPECT_NE(refused.errors.find("0x600057DD"), std::string::npos) << refused.errors;
  EXPECT_NE(refused.errors.find("--force"), std::string::npos) << refused.errors;
  CtlRun forced = Ctl({"close", "--force"});
  EXPECT_EQ(forced.code, lvctl::kExitOk) << forced.errors;
  EXPECT_EQ(install_.WaitForExit(), 0u);
}

TEST_F(CtlWithReceiverTest, MinDiskBeyondTheDiskSaysSo) {
  Launch("[Scan]\nAutoScan = 0\n");
  // The largest unsigned 32-bit number, 2^32 - 1. Taken as MiB it is about 4 PiB, more than the
  // test's disk holds, so the tool must report the total of the volume with the installation and
  // say that it is the disk's size.
  CtlRun run = Ctl({"min-disk", "4294967295"});
  EXPECT_EQ(run.code, lvctl::kExitOk) << run.errors;
  const win::DWORD total = lvtest::VolumeSizes(install_.Dir()).total;
  EXPECT_EQ(run.lines,
            "minimum free disk space: " + std::to_string(total) + " MiB (the size of the disk)\n");
}

TEST_F(CtlWithReceiverTest, LaunchWhileAReceiverRunsNamesTheRunningOne) {
  Launch("[Scan]\nAutoScan = 0\n");
  // A second launch is no error. The id must be the one Launch recorded, which shows that the tool
  // names the running receiver and not a new one.
  CtlRun again = Ctl({"launch"});
  EXPECT_EQ(again.code, lvctl::kExitOk) << again.errors;
  EXPECT_EQ(again.lines, "a receiver already runs, process " + std::to_string(receiver_) + "\n");
}

TEST_F(CtlWithReceiverTest, LaunchOfAReceiverThatEndsAtOnceFails) {
  // Written here and not through Launch, which asserts that the receiver comes up and reads an id
  // from the output.
  install_.WriteSettings("[Receiver]\nExitBeforeListening = 4\n");
  CtlRun run = Ctl({"launch"});
  EXPECT_EQ(run.code, lvctl::kExitFailed);
  EXPECT_NE(run.errors.find("did not come up"), std::string::npos) << run.errors;
}

// A receiver runs, but what answers at its endpoint is a peer that accepts and stays mute: each
// command ends after one call time-out in all, says that the call failed and why, and has asked
// the peer once.
struct MuteCase {
  const char* name;
  std::vector<std::string> args;
  const char* line;  // expected among the lines; none when null
};
void PrintTo(const MuteCase& c, std::ostream* out) {
  *out << c.name;
}

// Puts a mute peer at the endpoint and a receiver process beside it. The receiver is started with
// CreateProcessA and not through the tool, since `launch` is itself one of the commands under
// test.
class CtlWithMutePeerTest : public testing::TestWithParam<MuteCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kTimeScaled);
    // The peer has to hold the endpoint before the receiver process is there.
    ASSERT_TRUE(mute_.Listening());
    // A receiver that keeps from listening for good, so that the peer keeps its endpoint while the
    // receiver is there for the client library.
    install_.WriteSettings("[Receiver]\nListenDelayMs = 86400000\n[Scan]\nAutoScan = 0\n");
    // CreateProcessA takes a command line that is not const, hence a string of its own to point
    // into. The quotes keep a path with spaces together as one word.
    std::string command_line = "\"" + install_.Dir() + "\\LvoxRcvr.exe\"";
    win::STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    win::PROCESS_INFORMATION info{};
    ASSERT_TRUE(win::CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, win::FALSE, 0,
                                    nullptr, install_.Dir().c_str(), &startup, &info));
    // Closing the handles does not end the process; the installation adopts it by its id.
    win::CloseHandle(info.hThread);
    win::CloseHandle(info.hProcess);
    install_.Adopt(info.dwProcessId);
    // So far the process has only been created. A registration that succeeds shows that the client
    // library finds the receiver. Each try uses a collector of its own, which is gone before the
    // command under test runs.
    ASSERT_TRUE(lvtest::Eventually([] {
      lvtest::NotificationCollector probe;
      return probe.Registered();
    }));
  }
  lvtest::ReceiverInstall install_;
  lvtest::MuteEndpoint mute_;
};

TEST_P(CtlWithMutePeerTest, EndsAfterOneCallTimeOutWithTheLostCall) {
  const auto start = std::chrono::steady_clock::now();
  CtlRun run = Ctl(GetParam().args);
  // The limit covers the whole command, however many calls it would make, so a command that waited
  // out one time-out after another would exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, mute_.Bound());
  EXPECT_EQ(run.code, lvctl::kExitUnreachable) << run.lines << run.errors;
  EXPECT_NE(run.errors.find("did not answer within the call time-out (" +
                            std::to_string(mute_.CallTimeout().count()) + " ms"),
            std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find(
                "LUMIVOX_RPC_CALL_TIMEOUT_MS): 0x000006BE (RPC_S_CALL_FAILED, the remote procedure "
                "call failed)"),
            std::string::npos)
      << run.errors;
  if (GetParam().line != nullptr) {
    EXPECT_NE(run.lines.find(GetParam().line), std::string::npos) << run.lines;
  }
  EXPECT_EQ(mute_.Accepted(), 1) << "the mute peer was asked again after it had spent the budget";
}

// Only `status` has a line to check: it reports the state among its lines besides the error, and
// still exits as unreachable. The code is 0x000006BE, a call that failed, where the same command
// without a receiver gives 0x000006BA, a server that is unavailable.
INSTANTIATE_TEST_SUITE_P(
    Commands, CtlWithMutePeerTest,
    testing::Values(MuteCase{"Launch", {"launch"}, nullptr}, MuteCase{"Close", {"close"}, nullptr},
                    MuteCase{"ScanStart", {"scan", "start"}, nullptr},
                    MuteCase{"ScanStop", {"scan", "stop"}, nullptr},
                    MuteCase{"MinDisk", {"min-disk", "12"}, nullptr},
                    MuteCase{"Status",
                             {"status"},
                             "receiver: not answering: 0x000006BE (RPC_S_CALL_FAILED, the remote "
                             "procedure call failed)\n"}),
    [](const testing::TestParamInfo<MuteCase>& info) { return info.param.name; });

// The program itself: its exit codes, and `watch` ending in order on an interrupt.
int RunProgram(const std::vector<std::string>& arguments, const std::string& output_file) {
  std::vector<std::string> argv{lvtest::ProgramDir() + "/lumivoxctl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  lvtest::ChildOptions options;
  options.output_file = output_file;
  // Lines and errors end up in the one file, so a test can look there for either.
  options.errors_too = true;
  // The temporary ChildProcess lives until the end of the statement, so Wait has returned before
  // it is destroyed.
  return lvtest::ChildProcess(argv, options).Wait();
}

TEST(LumivoxctlProgramTest, ExitCodes) {
  ASSERT_TRUE(kTimeScaled);
  const std::string out = lvtest::ScratchDir() + "/out.txt";
  EXPECT_EQ(RunProgram({"--help"}, out), 0);
  EXPECT_EQ(lvtest::FileContents(out), lvctl::Usage());
  // Plain numbers pin the codes that callers of the program see. Were a constant in lvctl changed,
  // the tests that compare with the constants would still pass, and this one would fail.
  EXPECT_EQ(RunProgram({}, out), 2);
  EXPECT_EQ(RunProgram({"scan", "sideways"}, out), 2);
  EXPECT_EQ(RunProgram({"close"}, out), 3);
}

// The registry file is read-only, so the program's store of the minimum is refused: it says so,
// exits 1, and neither the registry nor the ready receiver takes the value.
TEST_F(CtlWithReceiverTest, MinDiskProgramWithARegistryThatCannotBeWrittenFails) {
  Launch("[Scan]\nAutoScan = 0\n");
  const std::string receivers_minimum = "minimum free disk space: 55 MiB\n";
  // 55 is stored while the registry can still be written, and `status` confirms that the receiver
  // has it. Finding 55 in both places afterwards therefore shows that 200 reached neither.
  ASSERT_EQ(Ctl({"min-disk", "55"}).code, lvctl::kExitOk);
  ASSERT_NE(Ctl({"status"}).lines.find(receivers_minimum), std::string::npos);
  const std::string registry = std::getenv("LUMIVOX_REGISTRY");
  ASSERT_EQ(chmod(registry.c_str(), 0400), 0);
  const std::string out = lvtest::ScratchDir() + "/min-disk.txt";
  const int code = RunProgram({"min-disk", "200"}, out);
  // Put back before the checks, so that whatever they report, the registry can be written again.
  chmod(registry.c_str(), 0600);
  EXPECT_EQ(code, lvctl::kExitFailed) << lvtest::FileContents(out);
  EXPECT_NE(lvtest::FileContents(out).find(
                "lumivoxctl: the minimum free disk space could not be stored in the "
                "registry (PLMinDiskSpace below "),
            std::string::npos)
      << lvtest::FileContents(out);
  EXPECT_EQ(lvtest::FileContents(out).find("minimum free disk space: 200"), std::string::npos)
      << lvtest::FileContents(out);
  EXPECT_EQ(lvtest::MinDiskSpaceItem(), 55u);
  CtlRun status = Ctl({"status"});
  EXPECT_NE(status.lines.find(receivers_minimum), std::string::npos) << status.lines;
}

TEST_F(CtlWithReceiverTest, WatchProgramEndsOnInterrupt) {
  Launch("[Scan]\nAutoScan = 0\n");
  const std::string out = lvtest::ScratchDir() + "/watch.txt";
  lvtest::ChildOptions options;
  options.output_file = out;
  options.errors_too = true;
  // Not through RunProgram, which returns only when the program has ended: this one has to be
  // signalled while it runs.
  lvtest::ChildProcess watch({lvtest::ProgramDir() + "/lumivoxctl", "watch"}, options);
  ASSERT_TRUE(watch.Started());
  // Scans until the program has printed one whole: its registration may come during a scan.
  lvtest::NotificationCollector own;
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  // A whole scan, from its first channel to its end.
  auto whole_scan_seen = [&] {
    const std::string text = lvtest::FileContents(out);
    const std::size_t first = text.find("scan progress: channel 0, ");
    return first != std::string::npos && text.find("scan finished", first) != std::string::npos;
  };
  while (!whole_scan_seen() && std::chrono::steady_clock::now() < give_up) {
    // Started through the test's own handle, and the next one only after this one's end has been
    // reported.
    ASSERT_EQ(StartChannelScan(own.Handle()), 1u);
    ASSERT_FALSE(own.WaitFor(NOTIFY_SCAN_FINISHED).empty());
  }
  // Asked once more, because the loop also ends when its time is up.
  ASSERT_TRUE(whole_scan_seen()) << lvtest::FileContents(out);
  // SIGINT is what Ctrl+C in a terminal sends. By default it kills the process, so the program has
  // to catch it to end in order with exit code 0.
  watch.Signal(SIGINT);
  EXPECT_EQ(watch.Wait(), 0);
}

}  // namespace
