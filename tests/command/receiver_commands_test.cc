// The receiver commands against the settable test server: how each answer of the receiver is
// reported, what is sent and what is not, the disk limit, the failed starts, the one operation
// at a time, and a peer at the endpoint that accepts and never answers.
#include "command/receiver_commands.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "command/plm_client.h"
#include "platform/registry/registry.h"
#include "platform/runtime_dir.h"
#include "tests/command/mute_endpoint.h"
#include "tests/command/plm_test_server.h"
#include "tests/receiver/receiver_test_support.h"
#include "tests/support/test_support.h"

namespace {

using win::DWORD;
using win::LONG;

// Set during static initialisation, before any fixture exists; the tests assert it before they go
// on.
const bool kTimeScaled = lvtest::ScaleTestTime();

constexpr LONG kServerOk = 0x6000567c;
// Put into an output before a call: finding it there afterwards shows that the command did not
// write to it.
constexpr DWORD kUntouched = 0xDEADBEEF;

// The procedure numbers in order of arrival. Comparing the whole list also catches a call too many
// or in the wrong place.
std::vector<unsigned> Opnums(const lvtest::CPLMTestServer& server) {
  std::vector<unsigned> opnums;
  for (const auto& call : server.Calls()) opnums.push_back(call.opnum);
  return opnums;
}

class ReceiverCommandsTest : public testing::Test {
 protected:
  // Gives each test an existing installation directory, recorded as FullPath, and a server on the
  // receiver manager's own endpoint, which is where the commands look for it. The server stops
  // when the fixture is destroyed.
  void SetUp() override {
    ASSERT_TRUE(kTimeScaled);
    install_ = lvtest::ScratchDir() + "/install";
    std::filesystem::create_directories(install_);
    lvtest::SetFullPath(install_);
    ASSERT_TRUE(server_.Start());
  }

  std::string install_;
  lvtest::CPLMTestServer server_;
};

// `server_answer` is what the receiver replies to the close; `result` and `status` are what the
// command must make of it, with kUntouched where the status must not be written.
struct CloseCase {
  const char* name;
  DWORD force;
  LONG server_answer;
  DWORD result;
  DWORD status;
};

// GoogleTest finds this by the argument's type and prints the case's name where it would otherwise
// show raw bytes.
void PrintTo(const CloseCase& c, std::ostream* out) {
  *out << c.name;
}

class RequestReceiverCloseTest : public ReceiverCommandsTest,
                                 public testing::WithParamInterface<CloseCase> {};

TEST_P(RequestReceiverCloseTest, ReportsTheReceiversAnswer) {
  const CloseCase& c = GetParam();
  server_.SetResult(plm::kRequestClose, c.server_answer);
  DWORD status = kUntouched;
  EXPECT_EQ(RequestReceiverClose(c.force, &status), c.result);
  EXPECT_EQ(status, c.status);
  const auto calls = server_.Calls();
  // The readiness query must come first and the close second. The assertion also guarantees that
  // calls[1] below exists.
  ASSERT_EQ(Opnums(server_), (std::vector<unsigned>{plm::kQueryReady, plm::kRequestClose}));
  EXPECT_EQ(calls[1].longs, std::vector<LONG>{static_cast<LONG>(c.force)});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RequestReceiverCloseTest,
    testing::Values(CloseCase{"Accepted", 0, kServerOk, 1, kUntouched},
                    CloseCase{"ForcedAccepted", 1, kServerOk, 1, kUntouched},
                    CloseCase{"Answered56D0", 0, 0x6000568d, 0, CLOSE_DECLINED_FOR_GOOD},
                    CloseCase{"ForcedAnswered56D0", 1, 0x6000568d, 0, CLOSE_DECLINED_FOR_GOOD},
                    CloseCase{"Answered56CF", 0, 0x6000568b, 0, CLOSE_DECLINED_FOR_NOW},
                    CloseCase{"UnknownRefused", 0, 0x60005688, 0, CLOSE_REFUSED},
                    CloseCase{"ForcedUnknownRefused", 1, 0x60005688, 0, CLOSE_FORCED_REFUSED},
                    CloseCase{"CallFailedRefused", 0, 0x6000567f, 0, CLOSE_REFUSED},
                    CloseCase{"ForcedOtherCodeRefused", 1, 0x60005680, 0, CLOSE_FORCED_REFUSED}),
    [](const testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

// Only the answer 1 counts as ready; 2 and -1 are treated like 0. The record ends up with three
// queries and no close.
TEST_F(ReceiverCommandsTest, CloseOfAReceiverThatIsNotReadySendsNothingAndKeepsTheStatus) {
  for (LONG ready : {0, 2, -1}) {
    server_.SetResult(plm::kQueryReady, ready);
    DWORD status = kUntouched;
    EXPECT_EQ(RequestReceiverClose(1, &status), 0u) << ready;
    EXPECT_EQ(status, kUntouched) << ready;
  }
  EXPECT_EQ(Opnums(server_), std::vector<unsigned>(3, plm::kQueryReady));
}

// Unlike a receiver that answers "not ready", one that cannot be reached does get a status
// written.
TEST_F(ReceiverCommandsTest, NothingReachableWhenNoManagerListens) {
  server_.Stop();
  DWORD status = kUntouched;
  EXPECT_EQ(RequestReceiverClose(0, &status), 0u);
  EXPECT_EQ(status, CLOSE_NOT_REACHABLE);
}

// The scan commands, with a library whose ValidateHDR answers as the case says.
std::atomic<int> g_validate_answer{1};
std::atomic<int> g_validate_calls{0};
// Starts from the linked library and replaces just ValidateHDR, which ignores the handle, counts
// the call and gives the answer the test has chosen.
ReceiverLibrary ValidatingLibrary() {
  ReceiverLibrary library = LinkedReceiverLibrary();
  library.ValidateHDR = [](LVOX_HANDLE) -> std::int32_t {
    ++g_validate_calls;
    return g_validate_answer.load();
  };
  return library;
}

struct ScanCase {
  const char* name;
  bool start;
  int valid;
  LONG ready;
  LONG server_answer;
  DWORD result;
  // The calls the server should receive, in order; empty when the handle is refused, as then not
  // even the readiness query is sent.
  std::vector<unsigned> calls;
};

void PrintTo(const ScanCase& c, std::ostream* out) {
  *out << c.name;
}

class ScanCommandTest : public ReceiverCommandsTest, public testing::WithParamInterface<ScanCase> {
 protected:
  void SetUp() override {
    ReceiverCommandsTest::SetUp();
    // These globals outlive a test, so each test starts by resetting them.
    g_validate_answer = 1;
    g_validate_calls = 0;
    library_ = ValidatingLibrary();
    // A pointer to a member of the fixture is handed over, so TearDown has to withdraw it before
    // the fixture is destroyed.
    SetReceiverLibrary(&library_);
  }
  void TearDown() override { SetReceiverLibrary(nullptr); }
  ReceiverLibrary library_{};
};

TEST_P(ScanCommandTest, SendsOnlyForAValidHandleAndAReadyReceiver) {
  const ScanCase& c = GetParam();
  const unsigned opnum = c.start ? plm::kStartScan : plm::kStopScan;
  g_validate_answer = c.valid;
  server_.SetResult(plm::kQueryReady, c.ready);
  server_.SetResult(opnum, c.server_answer);
  LVOX_HANDLE handle = reinterpret_cast<LVOX_HANDLE>(0x1234);
  EXPECT_EQ(c.start ? StartChannelScan(handle) : StopChannelScan(handle), c.result);
  // The handle is checked exactly once per command, whether or not anything is sent afterwards.
  EXPECT_EQ(g_validate_calls.load(), 1);
  std::vector<unsigned> expected;
  // Puts the case's own procedure in place of 0, so a case cannot list the real procedure 0.
  for (unsigned call : c.calls) expected.push_back(call == 0 ? opnum : call);
  EXPECT_EQ(Opnums(server_), expected);
}

// In `calls`, 0 stands for the case's own procedure.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanCommandTest,
    testing::Values(ScanCase{"StartAccepted", true, 1, 1, kServerOk, 1, {plm::kQueryReady, 0}},
                    ScanCase{"StopAccepted", false, 1, 1, kServerOk, 1, {plm::kQueryReady, 0}},
                    ScanCase{"StartRefused", true, 1, 1, 0x60005681, 0, {plm::kQueryReady, 0}},
                    ScanCase{"StopRefused", false, 1, 1, 0x60005681, 0, {plm::kQueryReady, 0}},
                    ScanCase{"StartHandleRefused", true, 0, 1, kServerOk, 0, {}},
                    ScanCase{"StopHandleRefused", false, 0, 1, kServerOk, 0, {}},
                    ScanCase{"StartNotReady", true, 1, 0, kServerOk, 0, {plm::kQueryReady}},
                    ScanCase{
                        "StopReadyAnswerNotOne", false, 1, 3, kServerOk, 0, {plm::kQueryReady}}),
    [](const testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

// Takes the receiver manager's endpoint and counts the connections made to it, each closed at
// once: any binding attempt, the management interface's listening check included, is one.
class EndpointWatcher {
 public:
  // The members that Serve uses are ready before the thread starts, and the thread starts only if
  // the socket is listening; a test must check Listening() before it trusts a count of zero.
  explicit EndpointWatcher(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // Binding a Unix socket fails while its path exists, so a file left by an earlier listener is
    // removed first.
    unlink(path.c_str());
    listening_ = fd_ >= 0 &&
                 bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(fd_, 16) == 0;
    if (listening_) thread_ = std::thread([this] { Serve(); });
  }
  // The thread is joined before the descriptor is closed, so Serve never polls a closed one. The
  // path is removed only if this object was listening on it.
  ~EndpointWatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    if (listening_) unlink(path_.c_str());
  }
  bool Listening() const { return listening_; }
  int Connections() const { return connections_.load(); }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      // The 10 ms limit lets the loop notice stop_; waiting in accept alone would hang the
      // destructor when no client comes.
      if (poll(&ready, 1, 10) <= 0) continue;
      int connection = accept(fd_, nullptr, nullptr);
      if (connection < 0) continue;
      // Counted before it is closed: once the client sees its connection end, the count already
      // includes it.
      ++connections_;
      close(connection);
    }
  }
  std::string path_;
  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// The one endpoint file the test server listens on.
std::string ListeningEndpoint() {
  std::string dir, error;
  // An empty result covers every way of not finding exactly one endpoint: no directory, no file,
  // or more than one. Names beginning with a dot are passed over.
  if (!platform::RuntimeSubdirectory("rpc/ncalrpc", &dir, &error)) return "";
  std::vector<std::string> found;
  if (DIR* listing = opendir(dir.c_str())) {
    while (dirent* entry = readdir(listing)) {
      if (entry->d_name[0] != '.') found.push_back(dir + "/" + entry->d_name);
    }
    closedir(listing);
  }
  return found.size() == 1 ? found.front() : "";
}

// The order matters: the path is read while the server still listens, then the server stops, and
// only then can the watcher take the path over.
TEST_F(ScanCommandTest, ARefusedHandleMakesNoBindingAttemptAtAll) {
  const std::string endpoint = ListeningEndpoint();
  ASSERT_NE(endpoint, "");
  server_.Stop();
  EndpointWatcher watcher(endpoint);
  ASSERT_TRUE(watcher.Listening());
  LVOX_HANDLE handle = reinterpret_cast<LVOX_HANDLE>(0x1234);
  g_validate_answer = 0;
  EXPECT_EQ(StartChannelScan(handle), 0u);
  EXPECT_EQ(StopChannelScan(handle), 0u);
  EXPECT_EQ(watcher.Connections(), 0) << "a refused handle reached the receiver's endpoint";
  // The watcher sees an attempt when one is made.
  g_validate_answer = 1;
  // The watcher closes the connection without answering, so the command fails as well, but this
  // time the attempt is counted.
  EXPECT_EQ(StopChannelScan(handle), 0u);
  EXPECT_GT(watcher.Connections(), 0);
}

// The limited value must be both stored and sent. On a disk of total size 1000, asking for 1001
// gives 1000, while 999, 1000 and 0 go through unchanged.
TEST_F(ReceiverCommandsTest, MinFreeDiskSpaceIsLimitedToTheDisksTotalSize) {
  const DWORD total = lvtest::VolumeSizes(install_).total;
  ASSERT_GT(total, 2u);
  struct Case {
    DWORD asked;
    DWORD sent;
  } cases[] = {{0xFFFFFFFF, total},
               {total + 1, total},
               {total, total},
               {total - 1, total - 1},
               {0, 0},
               {25, 25}};
  for (const Case& c : cases) {
    EXPECT_EQ(SetMinFreeDiskSpace(c.asked), 1u) << c.asked;
    EXPECT_EQ(lvtest::MinDiskSpaceItem(), c.sent) << c.asked;
    ASSERT_EQ(server_.Calls().back().opnum, plm::kSetMinDiskSpace);
    EXPECT_EQ(server_.Calls().back().longs, std::vector<LONG>{static_cast<LONG>(c.sent)});
  }
}

// Storing the value decides the result here: it is 1 both when the receiver is not ready and when
// none listens. The single recorded query belongs to the first call.
TEST_F(ReceiverCommandsTest, MinFreeDiskSpaceWithoutAReadyReceiverIsTheStoresResult) {
  server_.SetResult(plm::kQueryReady, 0);
  EXPECT_EQ(SetMinFreeDiskSpace(40), 1u);
  EXPECT_EQ(lvtest::MinDiskSpaceItem(), 40u);
  server_.Stop();
  EXPECT_EQ(SetMinFreeDiskSpace(41), 1u);
  EXPECT_EQ(lvtest::MinDiskSpaceItem(), 41u);
  EXPECT_EQ(Opnums(server_), std::vector<unsigned>{plm::kQueryReady});
}

// Once a ready receiver has been asked, its refusal makes the result 0, yet the new value stays
// stored.
TEST_F(ReceiverCommandsTest, MinFreeDiskSpaceRefusedIsStoredAndReportedAsFailure) {
  server_.SetResult(plm::kSetMinDiskSpace, 0x60005680);
  EXPECT_EQ(SetMinFreeDiskSpace(30), 0u);
  EXPECT_EQ(lvtest::MinDiskSpaceItem(), 30u);
}

// The registry's disk is full: the store fails, and that is the result whatever the receiver would
// have answered; the receiver is not told a minimum that its next start would lose.
TEST_F(ReceiverCommandsTest, MinFreeDiskSpaceThatCannotBeStoredFailsAndSendsNothing) {
  lvtest::SetNumberItem("\\PLRE", "PLMinDiskSpace", 77);
  for (LONG ready : {1, 0}) {
    server_.SetResult(plm::kQueryReady, ready);
    MinFreeDiskSpaceOutcome outcome;
    DWORD result = kUntouched;
    {
      lvtest::FileSystemFull full;
      ASSERT_TRUE(full.InForce());
      result = SetMinFreeDiskSpace(30, nullptr, &outcome);
    }
    EXPECT_EQ(result, 0u) << "ready " << ready;
    EXPECT_FALSE(outcome.stored);
    EXPECT_NE(outcome.store_error.find("CPLRegistryAccess: "), std::string::npos)
        << outcome.store_error;
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(lvtest::MinDiskSpaceItem(), 77u);
  }
  EXPECT_TRUE(server_.Calls().empty()) << "a value that was not stored reached the receiver";
  // Stored again once there is room.
  EXPECT_EQ(SetMinFreeDiskSpace(30), 1u);
  EXPECT_EQ(lvtest::MinDiskSpaceItem(), 30u);
}

TEST_F(ReceiverCommandsTest, MinFreeDiskSpaceStaysAsGivenWhereTheDiskCannotBeAsked) {
  // A FullPath that names nothing: no disk to ask. No FullPath at all: the same.
  lvtest::SetFullPath(install_ + "/gone/away");
  // Far above any limit the other test allows, yet stored uncut, because no total size is
  // available to compare with.
  EXPECT_EQ(SetMinFreeDiskSpace(0xFFFFFFF0), 1u);
  EXPECT_EQ(lvtest::MinDiskSpaceItem(), 0xFFFFFFF0u);
  lvtest::DeleteFullPath();
  EXPECT_EQ(SetMinFreeDiskSpace(0xFFFFFFF1), 1u);
  EXPECT_EQ(lvtest::MinDiskSpaceItem(), 0xFFFFFFF1u);
  // The value is sent with its bits unchanged, so the server sees 0xFFFFFFF1 as the long -15.
  EXPECT_EQ(server_.Calls().back().longs, std::vector<LONG>{static_cast<LONG>(0xFFFFFFF1)});
}

std::mutex g_diagnostics_mutex;
std::vector<std::string> g_diagnostics;
// Copies the text, so the pointer need not stay valid after the call. The texts pile up until a
// test clears them.
void CollectDiagnostic(const char* text) {
  std::lock_guard<std::mutex> hold(g_diagnostics_mutex);
  g_diagnostics.emplace_back(text);
}

// A backslash is added unless the path already ends in a backslash or a slash. "/" with 245
// letters is 246 characters; "\\LvoxRcvr.exe" adds 13 and the zero one more, which makes 260. One
// letter more gives 261 and the error 206, name too long, before the directory's absence can
// matter. Error 2 means that the directory is there but the program is not, error 3 that the path
// does not exist.
TEST_F(ReceiverCommandsTest, FailedStartsStartNothingAndSayWhy) {
  SetReceiverDiagnosticSink(&CollectDiagnostic);
  struct Case {
    std::string full_path;
    std::string diagnostic;  // empty: none
  } cases[] = {
      {install_, "Could not start <" + install_ + "\\LvoxRcvr.exe>. GLE=2"},
      {install_ + "\\", "Could not start <" + install_ + "\\LvoxRcvr.exe>. GLE=2"},
      {install_ + "/", "Could not start <" + install_ + "/LvoxRcvr.exe>. GLE=2"},
      // 260 characters with the zero fit; 261 do not.
      {"/" + std::string(245, 'd'),
       "Could not start </" + std::string(245, 'd') + "\\LvoxRcvr.exe>. GLE=3"},
      {"/" + std::string(246, 'd'),
       "Could not start </" + std::string(246, 'd') + "\\LvoxRcvr.exe>. GLE=206"},
  };
  for (const Case& c : cases) {
    lvtest::SetFullPath(c.full_path);
    g_diagnostics.clear();
    DWORD pid = kUntouched;
    EXPECT_EQ(LaunchReceiver(&pid), 0u) << c.full_path;
    EXPECT_EQ(pid, kUntouched);
    // Comparing the whole list requires exactly one diagnostic for each failed start.
    EXPECT_EQ(g_diagnostics, std::vector<std::string>{c.diagnostic}) << c.full_path;
  }
  SetReceiverDiagnosticSink(nullptr);
  EXPECT_TRUE(server_.Calls().empty());
}

// Does without the fixture, which would set a FullPath, and deletes the key to clear what is
// stored there. This failure is silent: no diagnostic, unlike a directory that lacks the program.
TEST(LaunchReceiverTest, WithoutAnInstallationDirectoryStartsNothing) {
  ASSERT_TRUE(kTimeScaled);
  win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLM");
  g_diagnostics.clear();
  SetReceiverDiagnosticSink(&CollectDiagnostic);
  DWORD pid = kUntouched;
  EXPECT_EQ(LaunchReceiver(&pid), 0u);
  EXPECT_EQ(pid, kUntouched);
  EXPECT_TRUE(g_diagnostics.empty());
  SetReceiverDiagnosticSink(nullptr);
}

// Whether thread `tid` of this process is blocked in the kernel on a futex, as a thread is while it
// waits for a mutex that another thread holds.
bool WaitsOnAFutex(pid_t tid) {
  const std::string call =
      lvtest::FileContents("/proc/self/task/" + std::to_string(tid) + "/syscall");
  return call.rfind(std::to_string(SYS_futex) + " ", 0) == 0;
}

// While one operation waits inside the receiver, another thread's operation must not bind: its
// client would take over the process-wide binding handle under the first one.
TEST_F(ReceiverCommandsTest, OneOperationAtATime) {
  std::mutex mutex;
  std::condition_variable changed;
  bool close_entered = false, release_close = false, overlap = false;
  server_.SetHook([&](unsigned opnum) {
    std::unique_lock<std::mutex> hold(mutex);
    if (opnum == plm::kRequestClose) {
      close_entered = true;
      changed.notify_all();
      changed.wait(hold, [&] { return release_close; });
    } else if (close_entered && !release_close) {
      overlap = true;
    }
  });
  std::thread closer([] {
    DWORD status = 0;
    EXPECT_EQ(RequestReceiverClose(0, &status), 1u);
  });
  {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return close_entered; });
  }
  std::atomic<pid_t> setter_thread{0};
  std::thread setter([&] {
    setter_thread = gettid();
    EXPECT_EQ(SetMinFreeDiskSpace(12), 1u);
  });
  // The second operation either overlaps, which the hook sees, or waits for the lock.
  EXPECT_TRUE(lvtest::Eventually([&] {
    std::lock_guard<std::mutex> hold(mutex);
    return overlap || (setter_thread != 0 && WaitsOnAFutex(setter_thread));
  }));
  {
    std::lock_guard<std::mutex> hold(mutex);
    release_close = true;
  }
  changed.notify_all();
  closer.join();
  setter.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(Opnums(server_), (std::vector<unsigned>{plm::kQueryReady, plm::kRequestClose,
                                                    plm::kQueryReady, plm::kSetMinDiskSpace}));
}

// A peer that takes the receiver manager's endpoint, accepts and stays mute: every operation ends
// after one call time-out in all, having waited for it once, and its client's last status is the
// lost call's. Nobody at the endpoint keeps the listening checks' pace; this is about a peer that
// is there and does not answer.
struct MuteCase {
  const char* name;
  std::function<DWORD()> operation;
  DWORD result;
};

void PrintTo(const MuteCase& c, std::ostream* out) {
  *out << c.name;
}

class MutePeerTest : public testing::TestWithParam<MuteCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kTimeScaled);
    g_validate_answer = 1;
    library_ = ValidatingLibrary();
    SetReceiverLibrary(&library_);
    ASSERT_TRUE(mute_.Listening());
  }
  void TearDown() override { SetReceiverLibrary(nullptr); }
  ReceiverLibrary library_{};
  // A receiver that stays alive without listening, so that only the mute peer can end the launch's
  // wait.
  lvtest::ReceiverInstall install_;
  lvtest::MuteEndpoint mute_;
};

TEST_P(MutePeerTest, EachOperationWaitsOneCallTimeOutInAll) {
  install_.WriteSettings("[Receiver]\nListenDelayMs = 86400000\n[Scan]\nAutoScan = 0\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetParam().operation(), GetParam().result);
  EXPECT_LT(std::chrono::steady_clock::now() - start, mute_.Bound());
  EXPECT_EQ(mute_.Accepted(), 1) << "the mute peer was asked again after it had spent the budget";
}

LVOX_HANDLE AnyHandle() {
  return reinterpret_cast<LVOX_HANDLE>(0x1234);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, MutePeerTest,
    testing::Values(MuteCase{"Launch", [] { return LaunchReceiver(nullptr); }, 0},
                    MuteCase{"Close",
                             [] {
                               DWORD status = kUntouched;
                               DWORD result = RequestReceiverClose(1, &status);
                               EXPECT_EQ(status, CLOSE_NOT_REACHABLE);
                               return result;
                             },
                             0},
                    MuteCase{"StartScan", [] { return StartChannelScan(AnyHandle()); }, 0},
                    MuteCase{"StopScan", [] { return StopChannelScan(AnyHandle()); }, 0},
                    // Stored; the receiver could not be told, as when none is reachable.
                    MuteCase{"MinFreeDiskSpace", [] { return SetMinFreeDiskSpace(25); }, 1}),
    [](const testing::TestParamInfo<MuteCase>& info) { return info.param.name; });

// One budget spans every client the caller makes with it: the second client finds it spent and
// does not ask the peer at all, and the lost call is what both clients' last status says.
TEST_F(MutePeerTest, ABudgetIsSharedByTheClientsOfOneCommand) {
  CallBudget budget;
  {
    CPLMClient first(budget);
    EXPECT_EQ(first.GetLastStatus(), static_cast<DWORD>(win::RPC_S_CALL_FAILED));
  }
  EXPECT_TRUE(budget.Spent());
  {
    CPLMClient second(budget);
    EXPECT_EQ(second.GetLastStatus(), static_cast<DWORD>(win::RPC_S_CALL_FAILED));
  }
  DWORD status = kUntouched;
  EXPECT_EQ(RequestReceiverClose(0, &status, &budget), 0u);
  EXPECT_EQ(status, CLOSE_NOT_REACHABLE);
  EXPECT_EQ(mute_.Accepted(), 1);
}

}  // namespace
