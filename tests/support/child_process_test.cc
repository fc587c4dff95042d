/*
 * Starts real children and watches through /proc that they, and what they start, are gone when
 * they should be. A shell child writes its own process number and its sleep's to a file, and
 * ReadPids waits for that file before a test acts, so no check runs on a group that is still
 * forming. The parameterised test goes one level further: it starts a helper program that starts
 * such a shell and then ends in the given way.
 */
#include "tests/support/child_process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;

// Whether process `pid` has gone: no such process, or one that is only waiting to be collected by
// whoever inherited it.
bool Gone(pid_t pid) {
  const std::string stat = lvtest::FileContents("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may hold spaces or parentheses itself, so the state
  // is looked for after the last one: "812 (sh) Z 1" matches ") Z", a zombie.
  const std::size_t state = stat.rfind(')');
  return stat.empty() || (state != std::string::npos && stat.compare(state, 3, ") Z") == 0);
}

// The processes a shell child wrote to `path`: its own and its sleep's.
bool ReadPids(const std::string& path, pid_t* shell, pid_t* sleeper) {
  if (!lvtest::Eventually([&] { return std::filesystem::exists(path); })) return false;
  std::ifstream in(path);
  return static_cast<bool>(in >> *shell >> *sleeper);
}

// $$ is the shell and $! the sleep. The numbers go to a .part file that is then renamed, so a
// reader that sees the file finds both numbers in it; the final wait keeps the shell alive beside
// its sleep.
std::string ShellStartingASleep(const std::string& pids) {
  return "sleep 300 & echo $$ $! > " + pids + ".part && mv " + pids + ".part " + pids + " && wait";
}

TEST(ChildProcessTest, WhatTheChildStartedEndsWithItWhenTheTestLetsGoOfIt) {
  const std::string pids = lvtest::ScratchDir() + "/pids";
  pid_t shell = 0, sleeper = 0;
  {
    lvtest::ChildProcess child({"/bin/sh", "-c", ShellStartingASleep(pids)});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(ReadPids(pids, &shell, &sleeper));
    EXPECT_EQ(shell, child.pid());
    EXPECT_TRUE(child.Running());
  }
  // The destructor has already collected the shell, so it is checked at once. The sleep is
  // collected by whichever process inherits it, so its end may show a little later.
  EXPECT_TRUE(Gone(shell));
  EXPECT_TRUE(lvtest::Eventually([&] { return Gone(sleeper); }));
}

TEST(ChildProcessTest, AWaitThatRunsOutFailsTheTestAndKillsTheGroup) {
  const std::string pids = lvtest::ScratchDir() + "/pids";
  lvtest::ChildProcess child({"/bin/sh", "-c", ShellStartingASleep(pids)});
  pid_t shell = 0, sleeper = 0;
  ASSERT_TRUE(ReadPids(pids, &shell, &sleeper));
  // Running out of time here neither reports nor kills, so the same child is still there for Wait
  // below.
  EXPECT_EQ(child.WaitAtMost(50ms), std::nullopt);
  int status = -1;
  EXPECT_NONFATAL_FAILURE(status = child.Wait(1s), "still ran after 1 s");
  EXPECT_EQ(status, 128 + SIGKILL);
  EXPECT_FALSE(child.Running());
  EXPECT_TRUE(lvtest::Eventually([&] { return Gone(sleeper); }));
}

TEST(ChildProcessTest, TheChildGetsTheEnvironmentNameDirectoryAndOutputItIsGiven) {
  setenv("LV_CHILD_LEFT_OUT", "inherited", 1);
  setenv("LV_CHILD_CHANGED", "inherited", 1);
  setenv("LV_CHILD_KEPT", "inherited", 1);
  const std::string output = lvtest::ScratchDir() + "/output";
  // With no argument after the command string, $0 is the shown name. ${LV_CHILD_LEFT_OUT-unset}
  // gives "unset" only for a variable that is missing, not for an empty one, and read meets the
  // end of /dev/null at once, which leaves line empty.
  lvtest::ChildProcess child(
      {"sh", "-c",
       "echo \"$0 $PWD ${LV_CHILD_LEFT_OUT-unset} $LV_CHILD_CHANGED $LV_CHILD_KEPT "
       "$LV_CHILD_NEW\"; "
       "echo to-errors >&2; read line; echo \"read:$line\""},
      {.env = {"LV_CHILD_LEFT_OUT", "LV_CHILD_CHANGED=changed", "LV_CHILD_NEW=new"},
       .shown_name = "named",
       .working_dir = "/",
       .output_file = output,
       .errors_too = true,
       .no_input = true});
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(lvtest::FileContents(output),
            "named / unset changed inherited new\nto-errors\nread:\n");
}

TEST(ChildProcessTest, AForkedChildsReturnIsItsExitCodeAndASignalIsReportedAsAShellWould) {
  lvtest::ChildProcess returns = lvtest::ChildProcess::Fork([] { return 5; });
  EXPECT_EQ(returns.Wait(), 5);
  lvtest::ChildProcess waits = lvtest::ChildProcess::Fork([] {
    pause();
    return 0;
  });
  // The signal may come before the child reaches pause; it ends the child either way, with status
  // 128 + 15 = 143.
  waits.Signal(SIGTERM);
  EXPECT_EQ(waits.Wait(), 128 + SIGTERM);
  EXPECT_TRUE(WIFSIGNALED(waits.RawStatus()));
}

// However the test process ends, its child goes; what the child started goes too unless the test
// process was killed outright, which leaves that to test.sh.
struct EndCase {
  const char* how;
  bool started_by_the_child_goes;
};

class TestProcessEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(TestProcessEndTest, LeavesNothingOfItsChildRunning) {
  const std::string pids = lvtest::ScratchDir() + "/pids-" + GetParam().how;
  lvtest::ChildProcess test_process(
      {lvtest::TestBinaryDir() + "/child_process_helper", GetParam().how, pids});
  pid_t shell = 0, sleeper = 0;
  ASSERT_TRUE(ReadPids(pids, &shell, &sleeper));
  // The status is not checked, as it differs with each way of ending. The time-out case takes
  // about a second: the helper claims 6 s, and the kill comes 5 s before that.
  test_process.Wait();
  EXPECT_TRUE(lvtest::Eventually([&] { return Gone(shell); })) << "the child";
  if (GetParam().started_by_the_child_goes) {
    EXPECT_TRUE(lvtest::Eventually([&] { return Gone(sleeper); })) << "what the child started";
  } else {
    // The sleep would otherwise run on for up to 300 s after the test.
    kill(sleeper, SIGKILL);
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, TestProcessEndTest,
                         testing::Values(EndCase{"exit", true}, EndCase{"exception", true},
                                         EndCase{"sigterm", true}, EndCase{"timeout", true},
                                         EndCase{"sigkill", false}),
                         [](const testing::TestParamInfo<EndCase>& info) {
                           return lvtest::CaseName(info.param.how);
                         });

}  // namespace
