// The store as several processes see it: writers that wait for one another, a transaction that
// others see only once it is committed, and what a writer killed in the middle of its writes
// leaves behind.
#include <fcntl.h>
#include <stdio.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "tests/platform/registry/registry_test_values.h"
#include "tests/platform/registry/registry_writer_process.h"
#include "tests/support/test_support.h"

namespace {

using namespace win;

// Sets the value a "look" of the writer helper looks for.
void SetThePairsFirstValue() {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, lvtest::kStreamKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(
      RegSetValueExA(key, lvtest::kPairFirst, 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 1),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

// A writer process that streams generations of values, and can be killed at any moment.
class StreamingWriter {
 public:
  StreamingWriter() {
    int fds[2];
#ifdef _WIN32
    EXPECT_EQ(_pipe(fds, 4096, _O_BINARY | _O_NOINHERIT), 0);
#else
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
#endif
    process_.emplace(lvtest::StartRegistryWriter("stream", nullptr, fds[1]));
    close(fds[1]);
    output_ = fdopen(fds[0], "r");
  }
  ~StreamingWriter() {
    Kill();
    if (output_ != nullptr) fclose(output_);
  }

  // The next generation it reports as committed; 0 when it ended.
  std::uint64_t NextCommitted() {
    unsigned long long generation = 0;
    if (fscanf(output_, "%llu", &generation) != 1) return 0;
    return generation;
  }

  void Kill() {
    process_.reset();
  }

 private:
  std::optional<lvtest::ChildProcess> process_;
  FILE* output_ = nullptr;
};

TEST(RegistryConcurrency, WritersOfSeveralProcessesWaitForOneAnotherInsteadOfFailing) {
  ASSERT_EQ(lvtest::RunRegistryWriter("populate"), 0);
  std::vector<lvtest::ChildProcess> writers;
  for (int i = 0; i < 3; ++i) writers.push_back(lvtest::StartRegistryWriter("rounds", "8"));
  for (lvtest::ChildProcess& writer : writers) EXPECT_EQ(writer.Wait(), 0);
  ASSERT_EQ(RegCheckStore(), ERROR_SUCCESS);
  EXPECT_TRUE(lvtest::PairHoldsAGeneration());
}

// On Linux a reader reads the state before the transaction at once; on Windows, where readers wait
// for the store's lock, the reader below would wait for a commit that waits for it.
TEST(RegistryConcurrency, LV_LINUX_ONLY(OtherProcessesSeeATransactionOnlyOnceItIsCommitted)) {
  RegistryTransaction transaction;
  ASSERT_EQ(transaction.Status(), ERROR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(SetThePairsFirstValue());
  EXPECT_EQ(lvtest::RunRegistryWriter("look"), 1);
  ASSERT_EQ(transaction.Commit(), ERROR_SUCCESS);
  EXPECT_EQ(lvtest::RunRegistryWriter("look"), 0);
}

TEST(RegistryDurability, AWriterThatDiesInsideATransactionLeavesNothingOfIt) {
  ASSERT_EQ(lvtest::RunRegistryWriter("populate"), 0);
  ASSERT_EQ(lvtest::RunRegistryWriter("die"), 9);
  ASSERT_EQ(RegCheckStore(), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, lvtest::kStreamKey, 0, KEY_READ, &key),
            ERROR_SUCCESS);
  LONG result = 0;
  EXPECT_EQ(lvtest::StreamValueGeneration(
                lvtest::ReadRegistryValue(key, lvtest::kPairFirst, &result), -1),
            std::optional<std::uint64_t>(0))
      << "the dead writer's uncommitted value took effect";
  RegCloseKey(key);
}

TEST(RegistryDurability, AWriterKilledMidStreamLeavesEveryValueOldOrNew) {
  std::uint64_t committed = 0;
  for (int round = 0; round < 5; ++round) {
    StreamingWriter writer;
    // Let it commit a few generations, then kill it while it is in the middle of more.
    std::uint64_t target = committed + 3 + static_cast<std::uint64_t>(round);
    while (committed < target) {
      std::uint64_t generation = writer.NextCommitted();
      ASSERT_NE(generation, 0u) << "the writer ended on its own";
      committed = generation;
    }
    writer.Kill();

    ASSERT_EQ(RegCheckStore(), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, lvtest::kStreamKey, 0, KEY_READ, &key),
              ERROR_SUCCESS);
    std::uint64_t newest = 0;
    for (int index = 0; index < lvtest::kStreamValues; ++index) {
      LONG result = 0;
      std::string data = lvtest::ReadRegistryValue(key, lvtest::StreamValueName(index), &result);
      ASSERT_EQ(result, ERROR_SUCCESS);
      std::optional<std::uint64_t> generation = lvtest::StreamValueGeneration(data, index);
      ASSERT_TRUE(generation.has_value()) << "value " << index << " is torn";
      // At least what was reported committed, at most the one write in flight after it.
      EXPECT_GE(*generation, committed);
      EXPECT_LE(*generation, committed + 1);
      newest = std::max(newest, *generation);
    }
    LONG first_result = 0;
    LONG second_result = 0;
    std::string first = lvtest::ReadRegistryValue(key, lvtest::kPairFirst, &first_result);
    std::string second = lvtest::ReadRegistryValue(key, lvtest::kPairSecond, &second_result);
    ASSERT_EQ(first_result, ERROR_SUCCESS);
    ASSERT_EQ(second_result, ERROR_SUCCESS);
    std::optional<std::uint64_t> pair = lvtest::StreamValueGeneration(first, -1);
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(lvtest::StreamValueGeneration(second, -1), pair) << "the pair came apart";
    EXPECT_GE(*pair, committed);
    EXPECT_LE(*pair, committed + 1);
    RegCloseKey(key);
    committed = std::max(newest, *pair);
  }
}

// Whichever way a store keeps others from a transaction (a snapshot, or a lock that readers wait
// for), a reader that ends before the commit has not seen its write, and one that ends after it
// has.
TEST(RegistryConcurrency, AReaderDuringATransactionSeesTheStateBeforeItOrWaitsForItsCommit) {
  RegistryTransaction transaction;
  ASSERT_EQ(transaction.Status(), ERROR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(SetThePairsFirstValue());
  lvtest::ChildProcess reader = lvtest::StartRegistryWriter("look");
  // Long enough for a reader that is not held back to have ended; the outcome is checked either
  // way.
  std::optional<int> before_commit = reader.WaitAtMost(std::chrono::seconds(3));
  ASSERT_EQ(transaction.Commit(), ERROR_SUCCESS);
  if (before_commit) {
    EXPECT_EQ(*before_commit, 1) << "a reader saw the write before its commit";
  } else {
    EXPECT_EQ(reader.Wait(), 0) << "a reader waiting for the commit did not see its write";
  }
  EXPECT_EQ(lvtest::RunRegistryWriter("look"), 0);
}

}  // namespace
