// A user's own directory: made where it is missing, held while it is used, and what is placed in it
// stays within it and never replaces what the user has there.
#include "platform/file/own_directory.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class OwnDirectoryTest : public testing::Test {
 protected:
  void SetUp() override {
    // A base of each case's own, also when the whole binary runs in one process.
    base_ = lvtest::ScratchDir() + "/" +
            testing::UnitTest::GetInstance()->current_test_info()->name() + "/data/home";
    source_ = lvtest::ScratchDir() + "/defaults.ini";
    std::ofstream(source_, std::ios::binary) << "[Defaults]\r\n";
  }
  std::string base_;
  std::string source_;
};

TEST_F(OwnDirectoryTest, OpenMakesTheBaseAndEachDirectoryBelowIt) {
  platform::OwnDirectory directory;
  std::string error;
  ASSERT_TRUE(directory.Open(base_, "lumivox/receiver", &error)) << error;
  EXPECT_TRUE(fs::is_directory(base_ + "/lumivox/receiver"));
  EXPECT_TRUE(fs::equivalent(directory.Path(), base_ + "/lumivox/receiver")) << directory.Path();

  platform::OwnDirectory again;
  EXPECT_TRUE(again.Open(base_, "lumivox/receiver", &error)) << "an existing one is opened";
  platform::OwnDirectory sub;
  ASSERT_TRUE(directory.OpenSubdirectory("config", &sub, &error)) << error;
  EXPECT_TRUE(fs::is_directory(base_ + "/lumivox/receiver/config"));
}

TEST_F(OwnDirectoryTest, ACopyIsPlacedOnceAndKeepsTheUsersOwnChanges) {
  platform::OwnDirectory directory;
  std::string error;
  ASSERT_TRUE(directory.Open(base_, "lumivox", &error)) << error;
  ASSERT_TRUE(directory.PlaceCopy("settings.ini", source_, &error)) << error;
  EXPECT_EQ(lvtest::FileContents(base_ + "/lumivox/settings.ini"), "[Defaults]\r\n");

  std::ofstream(base_ + "/lumivox/settings.ini", std::ios::binary | std::ios::trunc) << "mine";
  ASSERT_TRUE(directory.PlaceCopy("settings.ini", source_, &error)) << error;
  EXPECT_EQ(lvtest::FileContents(base_ + "/lumivox/settings.ini"), "mine");
}

TEST_F(OwnDirectoryTest, RefusalsNameWhatIsWrong) {
  platform::OwnDirectory directory;
  std::string error;
  EXPECT_FALSE(directory.Open("relative/base", "lumivox", &error));
  EXPECT_NE(error.find("relative/base"), std::string::npos) << error;

  ASSERT_TRUE(directory.Open(base_, "lumivox", &error)) << error;
  struct Refused {
    const char* name;
    const char* says;
  } names[] = {{"..", "not a name within"}, {"a/b", "not a name within"}, {"", "not a name"}};
  for (const Refused& r : names) {
    error.clear();
    EXPECT_FALSE(directory.PlaceCopy(r.name, source_, &error)) << r.name;
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
  }

  // A folder where a file belongs is not the user's file to keep.
  fs::create_directories(base_ + "/lumivox/settings.ini");
  error.clear();
  EXPECT_FALSE(directory.PlaceCopy("settings.ini", source_, &error));
  EXPECT_NE(error.find("settings.ini"), std::string::npos) << error;

  // A file where a directory belongs.
  std::ofstream(base_ + "/lumivox/plain", std::ios::binary) << "x";
  platform::OwnDirectory sub;
  error.clear();
  EXPECT_FALSE(directory.OpenSubdirectory("plain", &sub, &error));
  EXPECT_NE(error.find("plain"), std::string::npos) << error;

  error.clear();
  EXPECT_FALSE(directory.PlaceCopy("copy.ini", lvtest::ScratchDir() + "/missing.ini", &error));
  EXPECT_NE(error.find("missing.ini"), std::string::npos) << error;
}

}  // namespace
