#include "platform/process/program_lookup.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Five search places with programs that shadow one another.
class ProgramLookupTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = lvtest::ScratchDir() + "/lookup";
    for (const char* dir : {"own", "cwd", "cwd/Sub", "system", "path1", "path2", "path1/delta"}) {
      fs::create_directories(root_ + "/" + dir);
    }
    for (const char* file :
         {"own/Alpha.exe", "cwd/alpha", "cwd/beta", "cwd/Sub/Prog.exe", "cwd/plain", "system/beta",
          "system/VBISRV32.exe", "path1/vbisrv32.exe", "path1/gamma.exe", "path2/gamma.exe",
          "path2/delta.exe", "path2/epsilon.bin"}) {
      std::ofstream(root_ + "/" + file) << "x";
    }
    where_.own_directory = root_ + "/own";
    where_.current_directory = root_ + "/cwd";
    where_.system_directory = root_ + "/system";
    where_.path_variable = root_ + "/path1::" + root_ + "/path2";
  }

  std::string root_;
  platform::ProgramSearch where_;
};

TEST_F(ProgramLookupTest, FindsBareNamesInOrderAndPathsAsWritten) {
  struct Case {
    std::string token;
    bool search;
    std::string found;  // relative to the root; empty: not found
    win::DWORD error;
  };
  const Case cases[] = {
      {"alpha", true, "own/Alpha.exe", 0},  // own directory first, ".exe" added, any case
      {"ALPHA.EXE", true, "own/Alpha.exe", 0},
      {"beta", true, "cwd/beta", 0},                     // the current directory next
      {"vbisrv32", true, "system/VBISRV32.exe", 0},      // the system directory before PATH
      {"gamma", true, "path1/gamma.exe", 0},             // then PATH in its order
      {"delta", true, "path2/delta.exe", 0},             // a directory is no program
      {"epsilon", true, "", win::ERROR_FILE_NOT_FOUND},  // ".exe" only, no other extension
      {"missing", true, "", win::ERROR_FILE_NOT_FOUND},
      {root_ + "\\CWD\\sub\\prog", true, "cwd/Sub/Prog.exe", 0},
      {root_ + "/cwd/sub/PROG.EXE", false, "cwd/Sub/Prog.exe", 0},
      // An application name is taken as it is: no ".exe" added, no search.
      {root_ + "/cwd/sub/prog", false, "", win::ERROR_FILE_NOT_FOUND},
      {root_ + "/nowhere/prog.exe", true, "", win::ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    platform::ProgramLookupResult result = platform::FindProgram(c.token, c.search, where_);
    if (c.found.empty()) {
      EXPECT_EQ(result.path, "");
      EXPECT_EQ(result.error, c.error);
    } else {
      EXPECT_EQ(result.path, root_ + "/" + c.found);
    }
  }
}

}  // namespace
