#include "app/first_run.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The placeholder stands once alone and once inside a quoted command, so both forms of replacement
// are tested. The last value reads "\"@FULLPATH@/Quality.exe\" -d1" in the file, and must reach
// the registry as the quoted program path followed by -d1.
constexpr char kDefaults[] =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLM]\r\n"
    "\"FullPath\"=\"@FULLPATH@\"\r\n"
    "\"StartupDelay\"=dword:00000005\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLSYSTRAY]\r\n"
    "\"PLLaunchOnDoubleClick\"=\"\\\"@FULLPATH@/Quality.exe\\\" -d1\"\r\n";

// An installation's stand-ins folder, and a user data folder of the test's own.
class FirstRunTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test binary may run whole, with one registry for all its tests.
    win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenmoor");
    root_ = lvtest::ScratchDir() + "/first-run";
    // The folder's name is fixed, so what an earlier test left there has to go first.
    fs::remove_all(root_);
    standins_ = root_ + "/libexec/lumivox";
    fs::create_directories(standins_ + "/WC200");
    // The unnamed stream closes at the end of the statement, so the text is in the file before
    // anything reads it.
    std::ofstream(standins_ + "/LvoxRcvr.exe") << "program";
    std::ofstream(standins_ + "/icastdcd.ini") << "[ICASTDCD]\r\nDefaultSource=Antenna\r\n";
    std::ofstream(standins_ + "/registry-defaults.reg") << kDefaults;
    const char* saved = getenv("XDG_DATA_HOME");
    // Copied before setenv below, which may invalidate the pointer from getenv. The separate flag
    // tells an unset variable from an empty one, so that TearDown can restore either.
    saved_data_home_ = saved != nullptr ? saved : "";
    had_data_home_ = saved != nullptr;
    // A data home with quotes, which the registry file must escape.
    data_home_ = root_ + "/home \"x\"";
    setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    // Only the path is worked out here. Neither it nor the data home exists yet, which lets a test
    // plant its own entry at either place.
    install_ = data_home_ + "/lumivox/receiver";
  }
  void TearDown() override {
    win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenmoor");
    if (had_data_home_) {
      setenv("XDG_DATA_HOME", saved_data_home_.c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
  // Gives "<unreadable>" for a value that cannot be read, so that a missing value is not mistaken
  // for an empty one.
  std::string ReadString(ConfigItemId item) {
    char value[500] = "";
    if (!registry_.GetItemRegistry(item, 0, sizeof value, value)) return "<unreadable>";
    return value;
  }

  CPLRegistryAccess registry_;
  std::string root_, standins_, data_home_, install_, saved_data_home_;
  bool had_data_home_ = false;
  std::string error_;
};

TEST_F(FirstRunTest, MakesTheUsersInstallationAndWritesTheValuesNamingIt) {
  std::string done;
  ASSERT_TRUE(PrepareFirstRun(standins_, &error_, &done)) << error_;
  EXPECT_EQ(done, "made the receiver's installation directory " + install_ +
                      " from the stand-ins in " + standins_ + " and wrote its registry values to " +
                      platform::RegistryFilePath());

  EXPECT_EQ(ReadString(ConfigItem::FullPath), install_);
  EXPECT_EQ(ReadString(ConfigItem::PLLaunchOnDoubleClick), "\"" + install_ + "/Quality.exe\" -d1");
  win::DWORD delay = 0;
  EXPECT_TRUE(registry_.GetItemRegistry(ConfigItem::StartupDelay, 0, sizeof delay, &delay));
  EXPECT_EQ(delay, 5u);

  EXPECT_TRUE(fs::is_directory(install_ + "/CONFIG"));
  EXPECT_EQ(fs::read_symlink(install_ + "/LvoxRcvr.exe"), standins_ + "/LvoxRcvr.exe");
  EXPECT_EQ(fs::read_symlink(install_ + "/WC200"), standins_ + "/WC200");
  // The settings files are the user's to change: copies, not links.
  EXPECT_FALSE(fs::is_symlink(install_ + "/icastdcd.ini"));
  EXPECT_EQ(lvtest::FileContents(install_ + "/icastdcd.ini"),
            "[ICASTDCD]\r\nDefaultSource=Antenna\r\n");
  // The defaults file is input for the registry only and is not installed.
  EXPECT_FALSE(fs::exists(install_ + "/registry-defaults.reg"));
}

TEST_F(FirstRunTest, DoesNothingOnceFullPathIsSetOrWithoutAnInstallation) {
  std::string done;
  // An empty folder name means there is no installation to copy from: the call succeeds, changes
  // nothing and leaves the message empty.
  ASSERT_TRUE(PrepareFirstRun("", &error_, &done));
  EXPECT_EQ(ReadString(ConfigItem::FullPath), "<unreadable>");
  EXPECT_FALSE(fs::exists(install_));
  EXPECT_EQ(done, "") << "nothing to tell";

  ASSERT_TRUE(registry_.SetItemRegistry(ConfigItem::FullPath, 0, 5, const_cast<char*>("/opt")));
  ASSERT_TRUE(PrepareFirstRun(standins_, &error_, &done));
  EXPECT_EQ(ReadString(ConfigItem::FullPath), "/opt");
  EXPECT_FALSE(fs::exists(install_));
  EXPECT_EQ(done, "");
}

// Leaves the state of a try that stopped halfway: the folder, a changed settings file and one link
// exist, but FullPath is unset. The run must accept the link that is already there, keep the
// changed file and still finish with the registry.
TEST_F(FirstRunTest, AnEarlierTryKeepsWhatTheUserChanged) {
  fs::create_directories(install_);
  std::ofstream(install_ + "/icastdcd.ini") << "[ICASTDCD]\r\nDefaultSource=Cable\r\n";
  fs::create_symlink(standins_ + "/LvoxRcvr.exe", install_ + "/LvoxRcvr.exe");

  // The third argument may be left out when the caller does not want the message.
  ASSERT_TRUE(PrepareFirstRun(standins_, &error_)) << error_;
  EXPECT_EQ(lvtest::FileContents(install_ + "/icastdcd.ini"),
            "[ICASTDCD]\r\nDefaultSource=Cable\r\n");
  EXPECT_EQ(ReadString(ConfigItem::FullPath), install_);
}

TEST_F(FirstRunTest, AFaultyDefaultsFileChangesNothingAndSaysWhere) {
  std::ofstream(standins_ + "/registry-defaults.reg", std::ios::trunc)
      << "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLM]\r\n"
         "\"StartupDelay\"=dword:00000005\r\n"
         "\"FullPath\"=dword:nonsense\r\n";
  EXPECT_FALSE(PrepareFirstRun(standins_, &error_));
  EXPECT_NE(error_.find(":5:"), std::string::npos) << error_;
  win::DWORD delay = 0;
  EXPECT_FALSE(registry_.GetItemRegistry(ConfigItem::StartupDelay, 0, sizeof delay, &delay));

  // A missing defaults file is an error as well, and the message must name it.
  fs::remove(standins_ + "/registry-defaults.reg");
  EXPECT_FALSE(PrepareFirstRun(standins_, &error_));
  EXPECT_NE(error_.find("registry-defaults.reg"), std::string::npos) << error_;
}

// What someone may have put in the user's data folder before the first run, meant to send its
// writes elsewhere (or that is not the user's to write in): the first run refuses it, names it,
// and writes nothing outside.
struct PlantedCase {
  // Becomes part of the test's name, so it may hold only letters and digits.
  const char* label;
  const char* below_data_home;  // the planted entry, below the data home
  enum { kLinkToFolder, kLinkToFile, kFile, kOpenToOthers, kAnotherUsers } what;
  // A part of the error text that tells this refusal from the others.
  const char* reason;
};

const PlantedCase kPlanted[] = {
    {"InstallationIsALink", "lumivox/receiver", PlantedCase::kLinkToFolder, "symbolic link"},
    {"DataFolderIsALink", "lumivox", PlantedCase::kLinkToFolder, "symbolic link"},
    {"ConfigIsALink", "lumivox/receiver/CONFIG", PlantedCase::kLinkToFolder, "symbolic link"},
    {"SettingsFileIsALink", "lumivox/receiver/icastdcd.ini", PlantedCase::kLinkToFile,
     "symbolic link"},
    {"InstallationIsAFile", "lumivox/receiver", PlantedCase::kFile, "not a directory"},
    {"InstallationOpenToOthers", "lumivox/receiver", PlantedCase::kOpenToOthers,
     "others may write"},
    {"InstallationOfAnotherUser", "lumivox/receiver", PlantedCase::kAnotherUsers,
     "belongs to uid 65534"},
};

class FirstRunPlantedTest : public FirstRunTest, public testing::WithParamInterface<PlantedCase> {};

TEST_P(FirstRunPlantedTest, IsRefusedByNameAndNothingIsWrittenOutside) {
  const PlantedCase& c = GetParam();
  if (c.what == PlantedCase::kAnotherUsers && geteuid() != 0)
    GTEST_SKIP() << "only root can hand a folder to another user";
  const std::string planted = data_home_ + "/" + c.below_data_home;
  // Makes only the folders above the planted entry. For lumivox/receiver/CONFIG, lumivox and
  // receiver are ordinary folders, so the refusal can come only from CONFIG itself.
  fs::create_directories(fs::path(planted).parent_path());
  const std::string elsewhere = root_ + "/elsewhere";
  fs::create_directories(elsewhere);
  const std::string elsewhere_file = elsewhere + "/precious.ini";
  // The target has known content, so a write through the link would show as a change.
  std::ofstream(elsewhere_file) << "not the receiver's";
  switch (c.what) {
    case PlantedCase::kLinkToFolder:
      fs::create_directory_symlink(elsewhere, planted);
      break;
    case PlantedCase::kLinkToFile:
      fs::create_symlink(elsewhere_file, planted);
      break;
    case PlantedCase::kFile:
      std::ofstream(planted) << "a file";
      break;
    case PlantedCase::kOpenToOthers:
      fs::create_directory(planted);
      // Set in a step of its own because the mode given by create_directory is cut down by the
      // umask.
      fs::permissions(planted, fs::perms::all);
      break;
    case PlantedCase::kAnotherUsers:
      fs::create_directory(planted);
      // The same uid as in the reason that the table expects.
      ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
      break;
  }

  EXPECT_FALSE(PrepareFirstRun(standins_, &error_));
  // The message must name the planted entry itself, not just the installation folder that contains
  // it or lies below it.
  EXPECT_NE(error_.find("refusing " + planted + ":"), std::string::npos) << error_;
  EXPECT_NE(error_.find(c.reason), std::string::npos) << error_;
  std::vector<std::string> outside;
  for (const auto& entry : fs::directory_iterator(elsewhere))
    outside.push_back(entry.path().filename());
  // Compares the full listing, so any file or folder added through a planted link fails the test.
  EXPECT_EQ(outside, std::vector<std::string>{"precious.ini"});
  EXPECT_EQ(lvtest::FileContents(elsewhere_file), "not the receiver's");
  // The next start tries again.
  EXPECT_EQ(ReadString(ConfigItem::FullPath), "<unreadable>");
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstRunPlantedTest, testing::ValuesIn(kPlanted),
                         [](const testing::TestParamInfo<PlantedCase>& info) {
                           return std::string(info.param.label);
                         });

// Where the data home lies is the user's own choice, a link included.
TEST_F(FirstRunTest, ADataHomeThatIsALinkIsTheUsersChoice) {
  // The link takes the place of the data home, which SetUp names but does not create. Finding
  // CONFIG below the real folder shows that the run wrote through the link, while FullPath keeps
  // the path the user chose.
  const std::string real_home = root_ + "/real-home";
  fs::create_directories(real_home);
  fs::create_directory_symlink(real_home, data_home_);

  ASSERT_TRUE(PrepareFirstRun(standins_, &error_)) << error_;
  EXPECT_EQ(ReadString(ConfigItem::FullPath), install_);
  EXPECT_TRUE(fs::is_directory(real_home + "/lumivox/receiver/CONFIG"));
}

// The test binary runs from the build tree, so no installed folder is found. The empty answer is
// the one PrepareFirstRun takes as nothing to do.
TEST(InstalledStandinFolderTest, TheBuildTreeHasNone) {
  EXPECT_EQ(InstalledStandinFolder(), "");
}

}  // namespace
