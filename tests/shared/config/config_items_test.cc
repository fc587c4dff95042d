#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"
#include "tests/shared/config/registry_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace plconfig_test;

// The key is relative to the product key, and text selects the string branch of the test instead
// of the number branch. The name also becomes the suffix of the generated test's name.
struct ItemCase {
  ConfigItemId id;
  const char* key;
  const char* name;
  bool text;
};

// Where the items live is what the family's other programs see, so it is checked value by value.
class ItemLayoutTest : public testing::TestWithParam<ItemCase> {};

TEST_P(ItemLayoutTest, AnItemIsWrittenToAndReadFromItsValue) {
  const ItemCase& c = GetParam();
  CTestRegistryAccess access;
  if (c.text) {
    char written[] = "C:\\Lumivox";
    // The size includes the ending zero: 10 characters give 11 bytes, which is what Text builds
    // for the comparison.
    ASSERT_EQ(access.SetItemRegistry(c.id, 0, sizeof written, written), 1);
    EXPECT_EQ(Get(c.key, c.name), Text(written));
    char read[260] = {};
    ASSERT_EQ(access.GetItemRegistry(c.id, 0, sizeof read, read), 1);
    EXPECT_STREQ(read, written);
  } else {
    win::DWORD written = 1234;
    ASSERT_EQ(access.SetItemRegistry(c.id, 0, sizeof written, &written), 1);
    EXPECT_EQ(Get(c.key, c.name), Number(written));
    win::DWORD read = 0;
    ASSERT_EQ(access.GetItemRegistry(c.id, 0, sizeof read, &read), 1);
    EXPECT_EQ(read, written);
  }
  // A successful write and read leave the code at the value a new object starts with.
  EXPECT_EQ(access.Code(), 0x60002544u);
}

// GoogleTest needs parameter names that are unique and made of letters, digits or underscores, so
// a row whose value name repeats another's would need a different name generator.
INSTANTIATE_TEST_SUITE_P(
    Items, ItemLayoutTest,
    testing::Values(ItemCase{0, "\\PLRE", "PLDebugLogLevel", false},
                    ItemCase{6, "\\PLRE", "PLMinDiskSpace", false},
                    ItemCase{11, "\\PLRE", "PLB8DataChannel", false},
                    ItemCase{15, "\\PLRE", "PLEndChannelScan", false},
                    ItemCase{16, "\\PLRE", "PLCategoryDebugLevel", false},
                    ItemCase{25, "\\PLRE\\DCD_0", "PLTransportDllName", true},
                    ItemCase{28, "\\PLRE\\DCD_0", "PLTemporaryDirName", true},
                    ItemCase{29, "\\PLRE\\DCD_0", "PLRcvTimeout", false},
                    ItemCase{75, "\\PLM", "FullPath", true},
                    ItemCase{76, "\\PLM", "StopTimeOut", false},
                    ItemCase{77, "\\PLM", "ReinitReceptionTime", true},
                    ItemCase{78, "\\PLM", "DelayBetweenRetry", false},
                    ItemCase{79, "\\PLM", "StartupDelay", false},
                    ItemCase{100, "\\PLSYSTRAY", "PLUpgradeProgram", true},
                    ItemCase{101, "\\PLSYSTRAY", "PLDisplayAutoScanChannelStatus", true},
                    ItemCase{125, "\\PLSYSTRAY", "PLLaunchOnDoubleClick", true}),
    [](const testing::TestParamInfo<ItemCase>& info) { return std::string(info.param.name); });

class ConfigItemsTest : public testing::Test {
 protected:
  // Marks the error code, so that a test can see that an operation left it alone.
  void MarkErrorCode() {
    // Nothing creates this key, so the read fails at opening and leaves a code that differs from
    // that of a new object.
    access_.Select("\\NoSuchKey", "x");
    char buffer[4];
    access_.GetStringKey(sizeof buffer, buffer);
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_EQ(access_.Code(), PL_REGISTRY_OPEN_KEY_FAILED);
  }
  CTestRegistryAccess access_;
};

TEST_F(ConfigItemsTest, Item50IsReadFromOneValueAndWrittenToAnother) {
  PutNumber("\\PLCLIENT", "NbItemFifo", 3);
  win::DWORD eight = 8;
  ASSERT_EQ(access_.SetItemRegistry(ConfigItem::NbItemFifo, 0, sizeof eight, &eight), 1);
  win::DWORD read = 0;
  ASSERT_EQ(access_.GetItemRegistry(ConfigItem::NbItemFifo, 0, sizeof read, &read), 1);
  // Still the seeded 3 and not the 8 just written, because the write went to PLNbItemFifo.
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(Get("\\PLCLIENT", "PLNbItemFifo"), Number(8));
  PutNumber("\\PLCLIENT", "DebugLevel", 4);
  ASSERT_EQ(access_.GetItemRegistry(ConfigItem::DebugLevel, 0, sizeof read, &read), 1);
  EXPECT_EQ(read, 4u);
}

TEST_F(ConfigItemsTest, IdentifiersOutsideTheTableForTheirDirectionTouchNothing) {
  MarkErrorCode();
  char buffer[300] = "untouched";
  // Mostly the edges of the gaps between known items: 17 and 24, for example, bound the gap
  // between 16 and 25. The identifier 9999 is the last one below the launcher range.
  for (ConfigItemId id : {17u, 24u, 30u, 49u, 52u, 74u, 80u, 99u, 126u, 9999u}) {
    EXPECT_EQ(access_.GetItemRegistry(id, 0, sizeof buffer, buffer), 0) << id;
    EXPECT_EQ(access_.SetItemRegistry(id, 0, sizeof buffer, buffer), 0) << id;
  }
  // These items can be read, as the neighbouring tests show, but they have no entry for writing.
  for (ConfigItemId id : {ConfigItem::DebugLevel, ConfigItem::Launcher, ConfigItem::Launcher + 3}) {
    EXPECT_EQ(access_.SetItemRegistry(id, 0, sizeof buffer, buffer), 0) << id;
  }
  // The mark is still there, so an unknown identifier is refused by the return value alone,
  // without an error code.
  EXPECT_EQ(access_.Code(), PL_REGISTRY_OPEN_KEY_FAILED);
  EXPECT_STREQ(buffer, "untouched");
  // The empty path means the product key itself, so not even that was created.
  EXPECT_FALSE(KeyExists(""));
}

// The index is the identifier minus ConfigItem::Launcher, which is 10000: 4294967295 gives
// 4294957295. Indexes above 2147483647 show that the number is formatted as unsigned; a signed
// format would print a minus sign.
TEST_F(ConfigItemsTest, LauncherItemsReadTheEntriesByTheirDecimalIndex) {
  struct Case {
    ConfigItemId id;
    const char* name;
  } cases[] = {{ConfigItem::Launcher, "Launcher0"},
               {ConfigItem::Launcher + 12, "Launcher12"},
               {ConfigItem::Launcher + 2147483648u, "Launcher2147483648"},
               {0xFFFFFFFFu, "Launcher4294957295"}};
  for (const Case& c : cases) {
    PutText("\\PLLAUNCHER", c.name, std::string("prog ") + c.name);
    char read[300] = {};
    ASSERT_EQ(access_.GetItemRegistry(c.id, 0, sizeof read, read), 1) << c.name;
    EXPECT_EQ(std::string(read), std::string("prog ") + c.name);
    EXPECT_STREQ(access_.ValueName(), c.name);
    EXPECT_EQ(access_.KeyPath(), kProductKey + "\\PLLAUNCHER");
  }
  char read[300];
  // The loop has already created the key, so a missing entry fails at the value and not at opening
  // the key.
  EXPECT_EQ(access_.GetItemRegistry(ConfigItem::Launcher + 1, 0, sizeof read, read), 0);
  EXPECT_EQ(access_.Code(), PL_REGISTRY_GET_VALUE_FAILED);
}

TEST_F(ConfigItemsTest, AFailedTypedOperationGivesItsCodeThroughTheItem) {
  PutText("\\PLM", "FullPath", "/opt/lumivox");
  // The stored path needs 13 bytes with its zero, so 5 are too few.
  char small[5];
  EXPECT_EQ(access_.GetItemRegistry(ConfigItem::FullPath, 0, sizeof small, small), 0);
  EXPECT_EQ(access_.Code(), PL_REGISTRY_BUFFER_TOO_SMALL);
  char path[260];
  EXPECT_EQ(access_.GetItemRegistry(ConfigItem::FullPath, 0, sizeof path, path), 1);
  EXPECT_STREQ(path, "/opt/lumivox");
  // The two missing items fail differently: \PLM exists through the seeded FullPath and lacks only
  // the value, while \PLRE was never created. Seeding anything below \PLRE would change the second
  // code.
  EXPECT_EQ(access_.GetItemRegistry(ConfigItem::StartupDelay, 0, 4, path), 0);
  EXPECT_EQ(access_.Code(), PL_REGISTRY_GET_VALUE_FAILED);
  EXPECT_EQ(access_.GetItemRegistry(ConfigItem::PLMinDiskSpace, 0, 4, path), 0);
  EXPECT_EQ(access_.Code(), PL_REGISTRY_OPEN_KEY_FAILED);
}

// A store the process may not write still serves reads; writes fail and text numbers stay text.
// The store is filled by another process, since this one's connection must first meet it read-only.
// The store's access is decided when the process first opens it, so the read-only part runs in a
// process of its own (a death-test child), whatever the tests before it opened.
void ReadOnlyStoreChecks() {
  const char* store = std::getenv("LUMIVOX_REGISTRY");
  ASSERT_NE(store, nullptr);
  // This must precede the first registry call of the process, or the store would be opened
  // writable.
  ASSERT_EQ(chmod(store, 0444), 0);
  CTestRegistryAccess access_;

  char path[260];
  EXPECT_EQ(access_.GetItemRegistry(ConfigItem::FullPath, 0, sizeof path, path), 1);
  EXPECT_STREQ(path, "/opt/lumivox");
  win::DWORD number = 7;
  EXPECT_EQ(access_.SetItemRegistry(ConfigItem::StopTimeOut, 0, sizeof number, &number), 0);
  EXPECT_EQ(access_.Code(), PL_REGISTRY_CREATE_KEY_FAILED);
  // Reading a number stored as short text normally rewrites it as a number. Here that rewrite
  // cannot happen, so the read fails and the text 45 stays.
  EXPECT_EQ(access_.GetItemRegistry(ConfigItem::StartupDelay, 0, sizeof number, &number), 0);
  EXPECT_EQ(access_.Code(), PL_REGISTRY_GET_VALUE_FAILED);
  EXPECT_EQ(Get("\\PLM", "StartupDelay"), Text("45"));

  win::HKEY key = nullptr;
  EXPECT_EQ(win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, (kProductKey + "\\PLM").c_str(), 0,
                               win::KEY_ALL_ACCESS, &key),
            static_cast<win::LONG>(win::ERROR_ACCESS_DENIED));
  // Gives the owner write access back, since the store outlives this child process.
  chmod(store, 0600);
}

// A store file that the process may not write is Linux's: Windows' registry is no file of ours.
TEST(ReadOnlyStoreTest, LV_LINUX_ONLY(ServesReadsAndRefusesWritesAndLeavesTextNumbersText)) {
  std::string helper = lvtest::TestBinaryDir() + "/config_registry_helper";
  std::string command = helper + " put-text '\\PLM' FullPath /opt/lumivox && " + helper +
                        " put-text '\\PLM' StartupDelay 45";
  ASSERT_EQ(std::system(command.c_str()), 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ReadOnlyStoreChecks();
        std::exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

using Entries = std::vector<std::string>;

class LauncherListTest : public ConfigItemsTest {
 protected:
  // Overwrites from Launcher0 upward and deletes nothing, so entries of a longer earlier list stay
  // behind the new ones.
  void SetList(const Entries& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      PutText("\\PLLAUNCHER", ("Launcher" + std::to_string(i)).c_str(), entries[i]);
    }
  }
  // Stops at the first missing number, so entries after a gap are not seen. An empty entry is
  // present and counts.
  Entries List() {
    Entries entries;
    for (int i = 0;; ++i) {
      auto value = Get("\\PLLAUNCHER", ("Launcher" + std::to_string(i)).c_str());
      if (!value) break;
      entries.push_back(value->bytes.c_str());
    }
    return entries;
  }
};

// A list of nothing but empty entries keeps one of them, while a list with no entries stays
// without any.
TEST_F(LauncherListTest, CompactingRemovesEmptyEntriesAndKeepsTheOrder) {
  struct Case {
    Entries before;
    Entries after;
  } cases[] = {
      {{"P", "", "Q", "", "R"}, {"P", "Q", "R"}},
      {{"", "", ""}, {""}},
      {{"", "P"}, {"P"}},
      {{"P", "Q"}, {"P", "Q"}},
      {{""}, {""}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left, as SetList does not; 8 exceeds the longest list of 5.
    // Creating the key also matters for the case without entries, because compacting fails when
    // the key is missing.
    for (int i = 0; i < 8; ++i) {
      win::HKEY key = nullptr;
      if (win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, (kProductKey + "\\PLLAUNCHER").c_str(), 0,
                               nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr) == 0) {
        win::RegDeleteValueA(key, ("Launcher" + std::to_string(i)).c_str());
        win::RegCloseKey(key);
      }
    }
    SetList(c.before);
    EXPECT_EQ(access_.CompactLauncherEntries(), 1);
    EXPECT_EQ(List(), c.after) << c.before.size();
  }
}

TEST_F(LauncherListTest, AddFindAndRemoveCompareWithoutRegardToCase) {
  SetList({"prog /a", "", "Other"});
  EXPECT_EQ(access_.FindLauncherEntry("PROG /A"), 1);
  // The whole entry must match; a leading part of one is not enough.
  EXPECT_EQ(access_.FindLauncherEntry("prog"), 0);

  // Differs from the first entry only in case, so it counts as a duplicate and is refused.
  EXPECT_EQ(access_.AddLauncherEntry("Prog /A"), 0);
  EXPECT_EQ(access_.Code(), PL_REGISTRY_SET_VALUE_FAILED);
  EXPECT_EQ(access_.AddLauncherEntry("new one"), 1);
  // The new entry goes to the end as Launcher3; adding neither fills nor removes the empty
  // Launcher1.
  EXPECT_EQ(List(), (Entries{"prog /a", "", "Other", "new one"}));

  // Two entries match apart from case. Removal takes both and closes the gaps, including the one
  // that was already empty.
  SetList({"prog /a", "", "Other", "new one", "PROG /a"});
  EXPECT_EQ(access_.RemoveLauncherEntry("prog /A"), 1);
  EXPECT_EQ(List(), (Entries{"Other", "new one"}));

  SetList({"Other", "", "x"});
  EXPECT_EQ(access_.RemoveLauncherEntry("absent"), 0);
  EXPECT_EQ(List(), (Entries{"Other", "x"}));  // compacted all the same

  // The limit is 254 characters: 255 are refused by all three operations, and 254 are accepted at
  // the end of the test.
  std::string too_long(255, 'c');
  for (int (CPLRegistryAccess::*operation)(const char*) :
       {&CPLRegistryAccess::AddLauncherEntry, &CPLRegistryAccess::FindLauncherEntry,
        &CPLRegistryAccess::RemoveLauncherEntry}) {
    // Marked anew for each operation, since the code of the one before would otherwise pass for
    // this one's.
    MarkErrorCode();
    EXPECT_EQ((access_.*operation)(too_long.c_str()), 0);
    EXPECT_EQ(access_.Code(), PL_REGISTRY_SET_VALUE_FAILED);
  }
  EXPECT_EQ(access_.AddLauncherEntry(std::string(254, 'c').c_str()), 1);
}

TEST_F(LauncherListTest, WithoutTheLauncherKeyEveryListOperationFailsAndCreatesNothing) {
  // Makes the product key exist, so that \PLLAUNCHER is the only part of the path that is missing.
  PutNumber("\\PLM", "StartupDelay", 1);
  for (int (CPLRegistryAccess::*operation)(const char*) :
       {&CPLRegistryAccess::AddLauncherEntry, &CPLRegistryAccess::FindLauncherEntry,
        &CPLRegistryAccess::RemoveLauncherEntry}) {
    MarkErrorCode();
    EXPECT_EQ((access_.*operation)("prog"), 0);
    EXPECT_EQ(access_.Code(), PL_REGISTRY_SET_VALUE_FAILED);
  }
  MarkErrorCode();
  EXPECT_EQ(access_.CompactLauncherEntries(), 0);
  EXPECT_EQ(access_.Code(), PL_REGISTRY_SET_VALUE_FAILED);
  EXPECT_FALSE(KeyExists("\\PLLAUNCHER"));
}

}  // namespace
