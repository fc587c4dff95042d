// The store as a file: where it lives, and what a read-only or damaged file does. Each test runs in
// a process of its own, so the process's one connection opens with the environment the test sets up
// first.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "tests/platform/registry/registry_test_values.h"
#include "tests/platform/registry/registry_writer_process.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

using namespace win;

// Reads the environment on each call, so it follows a test that repoints the store.
// LUMIVOX_REGISTRY must be set, since a string cannot be made from a null pointer.
std::string StoreFile() {
  return getenv("LUMIVOX_REGISTRY");
}

// Keeps the set-user-ID, set-group-ID and sticky bits besides the permissions, so a stray one
// fails a comparison too; the file type is masked off.
mode_t Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A process finds, makes and judges its store once. The tests that repoint or damage it therefore
// check in a process of their own, a fresh run of this binary for the one test, also when the
// whole binary runs in one process.
template <class Checks>
void InAFreshProcess(Checks checks) {
  // In this style the child starts the binary again and runs the one test up to the statement
  // below, instead of going on from a fork that would inherit a store already opened.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit status is what carries a failed check back to the parent. A failing ASSERT leaves
  // only the lambda; HasFailure then turns it into status 1, which ExitedWithCode(0) rejects.
  EXPECT_EXIT(
      {
        checks();
        std::exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(RegistryLocation, WithoutLumivoxRegistryTheStoreIsMadePrivatelyUnderTheConfigHome) {
  InAFreshProcess([] {
    std::string config = lvtest::ScratchDir() + "/fresh-config";
    unsetenv("LUMIVOX_REGISTRY");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // This mask alone would leave 0755 for a directory and 0644 for a file, so the 0700 and 0600
    // below must come from the store itself.
    umask(022);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Mode(config + "/lumivox"), 0700u);
    EXPECT_EQ(Mode(config + "/lumivox/registry.sqlite"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(lvtest::ScratchDir() + "/registry.sqlite"));
  });
}

// Every read of a store that has no file finds an empty hive, and leaves neither the file nor its
// directory behind; the first write then makes both.
TEST(RegistryLocation, ReadsOfAMissingStoreMakeNoFileAndTheFirstWriteMakesIt) {
  InAFreshProcess([] {
    const std::string directory = lvtest::ScratchDir() + "/not-yet";
    const std::string file = directory + "/registry.sqlite";
    setenv("LUMIVOX_REGISTRY", file.c_str(), 1);
    HKEY root = nullptr;
    // A null subkey opens the root itself, which works without a store. The handle stays open
    // across the first write further down.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &root), ERROR_SUCCESS);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, lvtest::kStreamKey, 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // Asking for write access is not yet a write: the missing key is reported, and no store is
    // made for it.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, lvtest::kStreamKey, 0, KEY_ALL_ACCESS, &key),
              ERROR_FILE_NOT_FOUND);
    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(root, "Root", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    char name[256];
    DWORD length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(root, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    // The length is both input and output, so it is set to the buffer's size again before the next
    // call.
    length = sizeof name;
    EXPECT_EQ(RegEnumValueA(root, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegCheckStore(), ERROR_SUCCESS);
    { RegistryReadTransaction reads; }
    // Checking the directory covers the file as well, which could not exist without it.
    EXPECT_FALSE(std::filesystem::exists(directory));

    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Mode(file), 0600u);
    // The root handle dates from before the store existed and still has to find the new key.
    EXPECT_EQ(RegOpenKeyExA(root, "SOFTWARE\\X", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    RegCloseKey(root);
  });
}

// A process that found no store sees the one another process makes afterwards.
TEST(RegistryLocation, AStoreMadeByAnotherProcessIsSeenAfterItWasFoundMissing) {
  InAFreshProcess([] {
    const std::string file = lvtest::ScratchDir() + "/later/registry.sqlite";
    setenv("LUMIVOX_REGISTRY", file.c_str(), 1);
    HKEY key = nullptr;
    // This open must come before the other process writes: it makes this process meet the missing
    // store first, which is the state the test is about.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, lvtest::kStreamKey, 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(std::filesystem::exists(file));
    // The helper gets LUMIVOX_REGISTRY through the environment, so it makes its store at the same
    // path.
    ASSERT_EQ(lvtest::RunRegistryWriter("populate"), 0);
    EXPECT_TRUE(lvtest::PairHoldsAGeneration());
  });
}

struct ReadOnlyCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* label;
  mode_t file_mode;
  mode_t directory_mode;
};

// Gives each test a populated store whose file, directory or both have lost write permission.
class RegistryReadOnly : public testing::TestWithParam<ReadOnlyCase> {
 protected:
  void SetUp() override {
    directory_ = lvtest::ScratchDir() + "/store";
    std::filesystem::create_directories(directory_);
    setenv("LUMIVOX_REGISTRY", (directory_ + "/registry.sqlite").c_str(), 1);
    // Another process fills the store while it is still writable, so this one has not opened it
    // yet. The modes are taken away only afterwards.
    ASSERT_EQ(lvtest::RunRegistryWriter("populate"), 0);
    chmod(StoreFile().c_str(), GetParam().file_mode);
    chmod(directory_.c_str(), GetParam().directory_mode);
  }
  void TearDown() override {
    // Write permission on the directory is needed to remove what is in it. The variable is set
    // back last, because StoreFile must still name this test's store when its mode is restored.
    chmod(directory_.c_str(), 0700);
    chmod(StoreFile().c_str(), 0600);
    setenv("LUMIVOX_REGISTRY", (lvtest::ScratchDir() + "/registry.sqlite").c_str(), 1);
  }
  std::string directory_;
};

TEST_P(RegistryReadOnly, ServesReadsAndDeniesWriteAccess) {
  InAFreshProcess([&] {
    std::string before = lvtest::FileContents(StoreFile());
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, lvtest::kStreamKey, 0, KEY_READ, &key),
              ERROR_SUCCESS);
    LONG result = 0;
    std::string data = lvtest::ReadRegistryValue(key, lvtest::kPairFirst, &result);
    EXPECT_EQ(result, ERROR_SUCCESS);
    // The populate run leaves generation 0, so this shows that real data is read and not an empty
    // hive.
    EXPECT_EQ(lvtest::StreamValueGeneration(data, -1), std::optional<std::uint64_t>(0));
    EXPECT_EQ(RegSetValueExA(key, "New", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 1),
              ERROR_ACCESS_DENIED);
    RegCloseKey(key);

    // Access is judged when the key is opened, not at a later write; the right to set values or to
    // create subkeys is enough on its own to be refused.
    for (REGSAM access : {KEY_SET_VALUE, KEY_WRITE, KEY_ALL_ACCESS, KEY_CREATE_SUB_KEY}) {
      EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, lvtest::kStreamKey, 0, access, &key),
                ERROR_ACCESS_DENIED)
          << access;
    }
    // Creating is refused even when only KEY_READ is asked for, and even for a key that already
    // exists and would merely be opened.
    for (const char* path : {lvtest::kStreamKey, "SOFTWARE\\Absent"}) {
      EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_READ, nullptr, &key,
                                nullptr),
                ERROR_ACCESS_DENIED)
          << path;
    }
    // The predefined root is used without being opened first, so here the refusal has to come from
    // the write itself.
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "Root", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>("x"), 1),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_ACCESS_DENIED);
    RegistryTransaction transaction;
    EXPECT_EQ(transaction.Status(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(lvtest::FileContents(StoreFile()), before);
  });
}

// The second case leaves the file writable, yet writes are still denied: SQLite needs to make its
// journal beside the database, which a read-only directory prevents.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryReadOnly,
                         testing::Values(ReadOnlyCase{"ReadOnlyFile", 0400, 0700},
                                         ReadOnlyCase{"ReadOnlyDirectory", 0600, 0500},
                                         ReadOnlyCase{"BothReadOnly", 0444, 0555}),
                         [](const testing::TestParamInfo<ReadOnlyCase>& info) {
                           return info.param.label;
                         });

// One way to spoil the store's file before the process under test first opens it.
struct DamageCase {
  const char* label;
  bool from_a_real_store;  // else a file of text
  std::size_t offset;      // where garbage overwrites a real store
};

class RegistryDamagedStore : public testing::TestWithParam<DamageCase> {};

TEST_P(RegistryDamagedStore, GivesAClearErrorAndIsNeverReplaced) {
  InAFreshProcess([&] {
    if (GetParam().from_a_real_store) {
      ASSERT_EQ(lvtest::RunRegistryWriter("populate"), 0);
      // Opening for both input and output keeps the existing contents, so the garbage replaces
      // 4096 bytes in place instead of truncating the file.
      std::fstream stream(StoreFile(), std::ios::binary | std::ios::in | std::ios::out);
      stream.seekp(static_cast<std::streamoff>(GetParam().offset));
      stream << std::string(4096, '\x5A');
    } else {
      std::ofstream(StoreFile(), std::ios::binary)
          << "[HKEY_LOCAL_MACHINE]\nthis is not a database\n"
          << std::string(5000, 'x');
    }
    // Taken after the damage and before the first registry call, so the comparison at the end
    // catches a repair as well as a replacement.
    std::string before = lvtest::FileContents(StoreFile());

    EXPECT_EQ(RegCheckStore(), ERROR_BADDB);
    HKEY key = nullptr;
    // Creating a key is the call that makes a store where none exists, so it is the likeliest to
    // put a new one over a file it cannot read.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, lvtest::kStreamKey, 0, KEY_READ, &key),
              ERROR_BADDB);
    RegistryTransaction transaction;
    EXPECT_EQ(transaction.Status(), ERROR_BADDB);
    EXPECT_EQ(lvtest::FileContents(StoreFile()), before);
  });
}

// Offset 0 destroys the start of the database, which shows at once. Offset 8192 spoils bytes 8192
// to 12287 and leaves the header whole, so the damage has to be found further in.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryDamagedStore,
                         testing::Values(DamageCase{"TextFile", false, 0},
                                         DamageCase{"DamagedHeader", true, 0},
                                         DamageCase{"DamagedPages", true, 8192}),
                         [](const testing::TestParamInfo<DamageCase>& info) {
                           return info.param.label;
                         });

}  // namespace
