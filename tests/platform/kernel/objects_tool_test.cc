// The objects tool over live objects of this process and of a helper process.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/kernel_objects.h"
#include "platform/process/process.h"
#include "tests/platform/kernel/peer.h"
#include "tests/support/test_support.h"
#include "tools/objects/objects_tool.h"

namespace {

using namespace win;

struct ToolRun {
  int exit_code;
  std::string out;
  std::string err;
};

// Calls the tool as a function in this process: its exit code is a return value and its two
// streams are caught as strings.
ToolRun RunTool(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  int exit_code = lvtools::RunObjectsTool(arguments, out, err);
  return {exit_code, out.str(), err.str()};
}

// One object of each kind, held by this process.
class ObjectsToolTest : public testing::Test {
 protected:
  // Runs anew for each test with the same names, so every test relies on TearDown having closed
  // the handles of the one before; an object that lived on would bring its old state along.
  void SetUp() override {
    event_ = CreateEventA(nullptr, TRUE, FALSE, "PLSYSTRAY_LOGON_EVENT");
    auto_event_ = CreateEventA(nullptr, FALSE, FALSE, "auto event");
    // Count 1 of 2 leaves room for exactly one more signal, and for one wait that succeeds at
    // once.
    semaphore_ = CreateSemaphoreA(nullptr, 1, 2, "log/semaphore");
    mutex_ = CreateMutexA(nullptr, FALSE, "ONE_RPC_AT_A_TIME");
    section_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "table");
  }
  void TearDown() override {
    for (HANDLE handle : {event_, auto_event_, semaphore_, mutex_, section_}) CloseHandle(handle);
  }
  HANDLE event_, auto_event_, semaphore_, mutex_, section_;
};

// One call of the tool with the exit code and a piece of the message it must give.
struct ToolCase {
  const char* label;
  std::vector<std::string> arguments;
  int exit_code;
  const char* output;  // found in standard output or standard error
};

class ObjectsToolCaseTest : public ObjectsToolTest, public testing::WithParamInterface<ToolCase> {};

TEST_P(ObjectsToolCaseTest, ExitCodeAndMessage) {
  ToolRun run = RunTool(GetParam().arguments);
  EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.out << run.err;
  // Searches both streams joined, so a case need not say which of them carries its message.
  EXPECT_NE((run.out + run.err).find(GetParam().output), std::string::npos) << run.out << run.err;
}

// Each case gets its own fixture: SignalSemaphore finds the count at 1 although
// WaitTakesSemaphoreCount has taken it in another case.
const ToolCase kToolCases[] = {
    {"NoArguments", {}, lvtools::kExitUsage, "usage:"},
    {"UnknownVerb", {"frob"}, lvtools::kExitUsage, "unknown command \"frob\""},
    {"SignalWithoutName", {"signal"}, lvtools::kExitUsage, "signal takes one NAME"},
    {"BadTimeout", {"wait", "auto event", "soon"}, lvtools::kExitUsage, "bad time-out \"soon\""},
    {"SignalMissing", {"signal", "nobody"}, lvtools::kExitNoObject, "no object named \"nobody\""},
    {"SignalMutex", {"signal", "ONE_RPC_AT_A_TIME"}, lvtools::kExitNoObject, "is a mutex"},
    {"ResetSemaphore", {"reset", "log/semaphore"}, lvtools::kExitNoObject, "is a semaphore"},
    {"WaitForSection", {"wait", "table", "0"}, lvtools::kExitNoObject, "is a section"},
    {"WaitTimesOut", {"wait", "auto event", "0"}, lvtools::kExitTimedOut, "timed out"},
    {"WaitForFreeMutex", {"wait", "ONE_RPC_AT_A_TIME", "0"}, lvtools::kExitOk, "acquired"},
    {"WaitTakesSemaphoreCount", {"wait", "log/semaphore"}, lvtools::kExitOk, "is signalled"},
    {"SignalSemaphore", {"signal", "log/semaphore"}, lvtools::kExitOk, "count 1 -> 2"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ObjectsToolCaseTest, testing::ValuesIn(kToolCases),
                         [](const testing::TestParamInfo<ToolCase>& info) {
                           // The label becomes part of the test's name, so googletest needs it
                           // unique and made of letters, digits or underscores.
                           return info.param.label;
                         });

// Changes objects through the tool by name and checks the effect through the fixture's own
// handles, which shows that both reach the same object.
TEST_F(ObjectsToolTest, SignalResetAndWaitWorkTheEvent) {
  EXPECT_EQ(RunTool({"signal", "PLSYSTRAY_LOGON_EVENT"}).exit_code, lvtools::kExitOk);
  // The event is manual-reset, so this wait leaves it signalled and the tool's infinite wait below
  // returns too.
  EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0);
  EXPECT_EQ(RunTool({"wait", "PLSYSTRAY_LOGON_EVENT", "infinite"}).exit_code, lvtools::kExitOk);
  EXPECT_EQ(RunTool({"reset", "PLSYSTRAY_LOGON_EVENT"}).exit_code, lvtools::kExitOk);
  EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_TIMEOUT);
  // Takes the count from 1 to its maximum of 2; the next signal has no room left and must fail.
  EXPECT_EQ(RunTool({"signal", "log/semaphore"}).exit_code, lvtools::kExitOk);
  ToolRun full = RunTool({"signal", "log/semaphore"});
  EXPECT_EQ(full.exit_code, lvtools::kExitFailed);
  EXPECT_NE(full.err.find("at its maximum count"), std::string::npos);
}

TEST_F(ObjectsToolTest, ListShowsKindStateHoldersAndName) {
  auto peer = lvtest::StartPeer(lvtest::PeerKind::kProcess);
  std::string peer_pid = peer->Call("pid");
  // The reply is "<pid> 0"; the part before the blank is the id.
  peer_pid = peer_pid.substr(0, peer_pid.find(' '));
  // 183 is ERROR_ALREADY_EXISTS: the peer got a handle to this process's mutex, not a new one.
  ASSERT_EQ(peer->Call("mutex m ONE_RPC_AT_A_TIME 0"), "1 183");
  // The peer owns the mutex from here on and never releases it, which the checks on the owner and
  // on abandonment both need.
  ASSERT_EQ(peer->Call("wait m 0"), "0 0");
  // Last error 0 shows that the event is new, so the peer is its only holder.
  ASSERT_EQ(peer->Call("event e peer-only 1 1"), "1 0");
  SetEvent(event_);

  ToolRun run = RunTool({"list"});
  ASSERT_EQ(run.exit_code, lvtools::kExitOk) << run.err;
  std::istringstream lines(run.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // The five objects of SetUp and the peer's event make six; the list has one line besides.
  ASSERT_EQ(rows.size(), 7u) << run.out;
  // Finds a row by its ending, since the name is the last column. The first match wins, and no
  // match gives an empty string, in which the searches for a state below find nothing.
  auto row_of = [&](const std::string& name) {
    for (const std::string& row : rows) {
      if (row.size() >= name.size() &&
          row.compare(row.size() - name.size(), name.size(), name) == 0)
        return row;
    }
    return std::string();
  };
  std::string me = std::to_string(win::GetCurrentProcessId());
  EXPECT_NE(row_of("PLSYSTRAY_LOGON_EVENT").find("signalled (manual-reset)"), std::string::npos);
  EXPECT_NE(row_of("auto event").find("not signalled (auto-reset)"), std::string::npos);
  EXPECT_NE(row_of("log/semaphore").find("count 1 of 2"), std::string::npos);
  EXPECT_NE(row_of("table").find("4096 bytes"), std::string::npos);
#ifndef _WIN32  // Windows names the holders of an object to none of its processes
  std::string mutex_row = row_of("ONE_RPC_AT_A_TIME");
  EXPECT_NE(mutex_row.find("of process " + peer_pid), std::string::npos) << mutex_row;
  // Both processes have a handle to the mutex, so its row must show both ids, whoever owns it.
  EXPECT_NE(mutex_row.find(me), std::string::npos) << mutex_row;
  EXPECT_NE(mutex_row.find(peer_pid), std::string::npos) << mutex_row;
  EXPECT_NE(row_of("peer-only").find(peer_pid), std::string::npos);
  EXPECT_EQ(row_of("peer-only").find(me + ","), std::string::npos);
#endif

  // A killed holder's objects disappear from the list with it.
  peer->Kill();
  // The mutex outlives the peer because this process still has a handle to it, but its owner ended
  // without a release, hence "abandoned".
  run = RunTool({"list"});
  EXPECT_EQ(run.out.find("peer-only"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("free (abandoned)"), std::string::npos) << run.out;
}

}  // namespace
