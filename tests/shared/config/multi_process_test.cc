#include <stdio.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "shared/config/pl_registry_access.h"
#include "tests/shared/config/registry_fixture.h"
#include "tests/shared/config/stream_content.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

using namespace plconfig_test;

std::string Helper() {
  return lvtest::TestBinaryDir() + "/config_registry_helper";
}

// Two processes run item accesses against the same values while each also changes them in locked
// multi-step spans; neither may ever see or disturb the inside of the other's span, and no locked
// increment may be lost.
TEST(MultiProcessRegistryTest, ItemAccessesOfTwoProcessesNeverInterleave) {
  constexpr int kRounds = 50;
  PutNumber("\\PLRE", "PLMinDiskSpace", 0);
  lvtest::ChildProcess first({Helper(), "interleave", std::to_string(kRounds)});
  lvtest::ChildProcess second({Helper(), "interleave", std::to_string(kRounds)});
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(Get("\\PLRE", "PLMinDiskSpace"), Number(2 * 2 * kRounds));
}

// A writer killed in the middle of a stream of writes leaves an intact store in which every value
// is one that was written whole.
TEST(MultiProcessRegistryTest, AWriterKilledMidStreamLeavesEveryValueOldOrNew) {
  int pipe_ends[2];
  lvtest::MakePipe(pipe_ends);
  lvtest::ChildOptions options;
  options.stdout_fd = pipe_ends[1];
  lvtest::ChildProcess writer({Helper(), "stream"}, options);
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
  writer.KillGroup();
  EXPECT_EQ(writer.Wait(), lvtest::kKilledStatus);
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
