#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "shared/config/pl_registry_access.h"
#include "tests/shared/config/registry_fixture.h"
#include "tests/shared/config/stream_content.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

using namespace plconfig_test;

std::string Helper() {
  return lvtest::TestBinaryDir() + "/config_registry_helper";
}

pid_t Spawn(std::vector<std::string> arguments, posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ), 0);
  return pid;
}

int ExitStatus(pid_t pid) {
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return status;
}

// Two processes run item accesses against the same values while each also changes them in locked
// multi-step spans; neither may ever see or disturb the inside of the other's span, and no locked
// increment may be lost.
TEST(MultiProcessRegistryTest, ItemAccessesOfTwoProcessesNeverInterleave) {
  constexpr int kRounds = 50;
  PutNumber("\\PLRE", "PLMinDiskSpace", 0);
  pid_t first = Spawn({Helper(), "interleave", std::to_string(kRounds)});
  pid_t second = Spawn({Helper(), "interleave", std::to_string(kRounds)});
  EXPECT_EQ(ExitStatus(first), 0);
  EXPECT_EQ(ExitStatus(second), 0);
  EXPECT_EQ(Get("\\PLRE", "PLMinDiskSpace"), Number(2 * 2 * kRounds));
}

// A writer killed in the middle of a stream of writes leaves an intact store in which every value
// is one that was written whole.
TEST(MultiProcessRegistryTest, AWriterKilledMidStreamLeavesEveryValueOldOrNew) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  pid_t writer = Spawn({Helper(), "stream"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);

  FILE* progress = fdopen(pipe_ends[0], "r");
  ASSERT_NE(progress, nullptr);
  unsigned completed = 0;
  char line[64];
  while (std::fgets(line, sizeof line, progress) != nullptr) {
    std::sscanf(line, "round %u", &completed);
    if (completed >= 25) break;
  }
  ASSERT_GE(completed, 25u) << "the writer stopped early";
  kill(writer, SIGKILL);
  int status = ExitStatus(writer);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  fclose(progress);

  EXPECT_EQ(win::RegCheckStore(), static_cast<win::LONG>(win::ERROR_SUCCESS));
  CTestRegistryAccess access;
  char text[300];
  // The writer may have died holding the registry lock: that access fails once, and the lock is
  // free again after it.
  if (!access.GetItemRegistry(kStreamTextItems[0], 0, sizeof text, text)) {
    EXPECT_EQ(access.Code(), PL_REGISTRY_LOCK_FAILED);
  }
  for (unsigned item = 0; item < kStreamTextItemCount; ++item) {
    ASSERT_EQ(access.GetItemRegistry(kStreamTextItems[item], 0, sizeof text, text), 1) << item;
    unsigned round = 0;
    unsigned seen_item = 0;
    ASSERT_EQ(std::sscanf(text, "round %u item %u", &round, &seen_item), 2) << text;
    EXPECT_EQ(seen_item, item);
    EXPECT_GE(round, completed);
    EXPECT_EQ(std::string(text), StreamText(round, item));
  }
  win::DWORD number = 0;
  ASSERT_EQ(access.GetItemRegistry(ConfigItem::PLMinDiskSpace, 0, sizeof number, &number), 1);
  EXPECT_GE(number, completed);
}

}  // namespace
