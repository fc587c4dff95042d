#include "platform/file/path.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class PathTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = lvtest::ScratchDir() + "/paths";
    fs::create_directories(root_ + "/Config/Sub");
    std::ofstream(root_ + "/Config/BrdCstr.cfg") << "x";
    std::ofstream(root_ + "/Config/Sub/deep.TXT") << "x";
    std::ofstream(root_ + "/twin.txt") << "lower";
    std::ofstream(root_ + "/TWIN.txt") << "upper";
  }
  std::string root_;
};

struct ResolveCase {
  const char* given;     // below the root, Windows spelling
  const char* expected;  // below the root, what it resolves to
};

// On Windows a path is kept as it is spelled, and the file system matches names without regard to
// case; two names that differ only in case cannot be made there.
TEST_F(PathTest, LV_LINUX_ONLY(ResolvesEachComponentWithoutRegardToCase)) {
  const ResolveCase cases[] = {
      {"/Config/BrdCstr.cfg", "/Config/BrdCstr.cfg"},    // exact
      {"\\config\\brdcstr.cfg", "/Config/BrdCstr.cfg"},  // backslashes and other case
      {"/CONFIG/brdcstr.CFG", "/Config/BrdCstr.cfg"},
      {"\\config/SUB\\Deep.txt", "/Config/Sub/deep.TXT"},  // mixed separators
      {"/config/New File.Txt", "/Config/New File.Txt"},    // a new file keeps its case
      {"/config/NoDir/Sub/x", "/Config/NoDir/Sub/x"},  // everything after the first miss as given
      {"/twin.txt", "/twin.txt"},                      // an exact match wins
      {"/Twin.TXT", "/TWIN.txt"},                      // else the first in byte order
      {"\\config\\", "/Config/"},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(platform::ResolvePath(root_ + c.given), root_ + c.expected) << c.given;
  }
}

TEST_F(PathTest, LV_LINUX_ONLY(RelativePathsResolveAgainstTheCurrentDirectory)) {
  fs::path saved = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(platform::ResolvePath("CONFIG\\brdcstr.cfg"), "Config/BrdCstr.cfg");
  EXPECT_EQ(platform::ResolvePath(".\\config\\..\\config\\sub"), "./Config/../Config/Sub");
  fs::current_path(saved);
}

TEST_F(PathTest, AResolvedPathNamesTheFileWhateverTheSpelling) {
  const ResolveCase cases[] = {
      {"\\config\\brdcstr.cfg", "/Config/BrdCstr.cfg"},
      {"/CONFIG/brdcstr.CFG", "/Config/BrdCstr.cfg"},
      {"\\config/SUB\\Deep.txt", "/Config/Sub/deep.TXT"},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_TRUE(fs::equivalent(platform::ResolvePath(root_ + c.given), root_ + c.expected))
        << c.given;
  }
}

TEST(PathSeparatorsTest, BackslashesBecomeSlashesAndNothingElseChanges) {
  EXPECT_EQ(platform::ToPosixSeparators("a\\B/c\\\\d"), "a/B/c//d");
  EXPECT_EQ(platform::ResolvePath(""), "");
}

}  // namespace
