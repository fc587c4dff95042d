/*
 * Covers making directories, copying files, symbolic links, sorted listings and the lookup of
 * per-user and program paths. The directory tests share a fixture that rebuilds a small tree
 * before each one, with one settings file in an Install folder. Refusals are checked twice over:
 * by the last error, and by looking at the disk to see that nothing changed. The environment tests
 * use a second fixture that restores the variables they set.
 */
#include "platform/file/directory.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class DirectoryTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = lvtest::ScratchDir() + "/dirs";
    // Clears what an earlier test in the same process may have left, since the listings below are
    // compared as complete lists.
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/Install");
    std::ofstream(dir_ + "/Install/settings.ini", std::ios::binary) << "[A]\r\nkey=1\r\n";
    // The execute bit is one that a newly created file would not normally have, so the copy test
    // can tell a copied mode from a default one.
    fs::permissions(dir_ + "/Install/settings.ini",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  }
  std::string dir_;
};

TEST_F(DirectoryTest, CreateDirectoryTellsAnExistingNameAndAMissingParent) {
  EXPECT_TRUE(win::CreateDirectoryA((dir_ + "/New").c_str(), nullptr));
  EXPECT_TRUE(fs::is_directory(dir_ + "/New"));

  // The second row names the Install folder in lower case with a backslash: a name that differs
  // only in case counts as taken. An empty path reports a missing path, not an existing name.
  struct Refused {
    std::string path;
    win::DWORD error;
  } refused[] = {{dir_ + "/New", win::ERROR_ALREADY_EXISTS},
                 {dir_ + "\\install", win::ERROR_ALREADY_EXISTS},
                 {dir_ + "/None/Below", win::ERROR_PATH_NOT_FOUND},
                 {"", win::ERROR_PATH_NOT_FOUND}};
  for (const Refused& r : refused) {
    // Reset so that an error left by the previous row cannot satisfy the check.
    win::SetLastError(0);
    EXPECT_FALSE(win::CreateDirectoryA(r.path.c_str(), nullptr)) << r.path;
    EXPECT_EQ(win::GetLastError(), r.error) << r.path;
  }
}

TEST_F(DirectoryTest, CopyFileKeepsBytesAndModeAndRefusesToReplaceWhenAsked) {
  std::string from = dir_ + "/Install/settings.ini";
  std::string to = dir_ + "/copy.ini";
  // The last argument is the Win32 "fail if it exists" flag: TRUE refuses to replace, FALSE allows
  // it.
  ASSERT_TRUE(win::CopyFileA(from.c_str(), to.c_str(), win::TRUE));
  EXPECT_EQ(lvtest::FileContents(to), "[A]\r\nkey=1\r\n");
  EXPECT_EQ(fs::status(to).permissions(), fs::status(from).permissions());

  std::ofstream(to, std::ios::trunc | std::ios::binary) << "the user's own";
  win::SetLastError(0);
  EXPECT_FALSE(win::CopyFileA(from.c_str(), to.c_str(), win::TRUE));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_EXISTS);
  EXPECT_EQ(lvtest::FileContents(to), "the user's own");

  EXPECT_TRUE(win::CopyFileA(from.c_str(), to.c_str(), win::FALSE));
  EXPECT_EQ(lvtest::FileContents(to), "[A]\r\nkey=1\r\n");

  win::SetLastError(0);
  // Replacing is allowed here, yet a missing source must leave the old destination whole, so it
  // may not be emptied before the source is known to open.
  EXPECT_FALSE(win::CopyFileA((dir_ + "/none.ini").c_str(), to.c_str(), win::FALSE));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(lvtest::FileContents(to), "[A]\r\nkey=1\r\n");
  // Nothing half-made is left beside the copies.
  std::vector<std::string> names;
  ASSERT_TRUE(platform::ListDirectory(dir_, &names));
  // Sorting is by byte value, which puts the capital "I" of Install before the small "c" of
  // copy.ini.
  EXPECT_EQ(names, (std::vector<std::string>{"Install", "copy.ini"}));
}

// Wine makes no symbolic links, and a link to /bin/true is a Linux one.
TEST_F(DirectoryTest, LV_LINUX_ONLY(SymbolicLinksAndListings)) {
  std::string link = dir_ + "/Install/link.exe";
  ASSERT_TRUE(win::CreateSymbolicLinkA(link.c_str(), "/bin/true", 0));
  EXPECT_EQ(fs::read_symlink(link), "/bin/true");
  win::SetLastError(0);
  // The second target differs from the first, so reading the link afterwards shows whether the
  // refused call replaced it.
  EXPECT_FALSE(win::CreateSymbolicLinkA(link.c_str(), "/bin/false", 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(fs::read_symlink(link), "/bin/true");

  std::vector<std::string> names;
  ASSERT_TRUE(platform::ListDirectory(dir_ + "\\install", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"link.exe", "settings.ini"}));
  win::SetLastError(0);
  EXPECT_FALSE(platform::ListDirectory(dir_ + "/none", &names));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  // The vector still held the earlier listing; a failed call empties it, so a caller does not
  // mistake old names for a result.
  EXPECT_TRUE(names.empty());
}

TEST_F(DirectoryTest, ListingsAreSortedAndAMissingFolderSaysSo) {
  // Made after settings.ini but expected before it, so the order cannot come from creation time.
  std::ofstream(dir_ + "/Install/Another.txt") << "x";
  std::vector<std::string> names;
  ASSERT_TRUE(platform::ListDirectory(dir_ + "\\install", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"Another.txt", "settings.ini"}));
  win::SetLastError(0);
  EXPECT_FALSE(platform::ListDirectory(dir_ + "/none", &names));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(names.empty());
}

#ifndef _WIN32
// Sets environment variables for one test and puts the old values back.
class EnvironmentTest : public testing::Test {
 protected:
  // Saves the old value on the first call for a name only. The test below sets XDG_DATA_HOME
  // twice; saving again would record "/data/home" and TearDown would restore that instead of the
  // real value.
  void Set(const char* name, const char* value) {
    if (saved_.count(name) == 0) {
      const char* old = getenv(name);
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name, value, 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // An empty optional means the variable was not set at all, which is different from being set
      // to an empty string, so it is removed again.
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(EnvironmentTest, UserDirectoriesFollowTheXdgVariablesAndFallBackBelowHome) {
  Set("XDG_DATA_HOME", "/data/home");
  EXPECT_EQ(platform::UserDataDirectory(), "/data/home/lumivox");
  // A relative value is not an XDG base directory.
  Set("XDG_DATA_HOME", "relative");
  Set("HOME", "/home/user");
  EXPECT_EQ(platform::UserDataDirectory(), "/home/user/.local/share/lumivox");
  // With the variable unset, the second argument is appended to HOME: "/home/user" and "/.config".
  EXPECT_EQ(platform::XdgBaseDirectory("XDG_CONFIG_HOME_UNSET_HERE", "/.config"),
            "/home/user/.config");
}

#endif

TEST(ProgramFileTest, IsTheRunningTestItself) {
  std::string path = platform::ProgramFilePath();
  // The stem leaves out the extension, so the same name matches with or without ".exe". The test
  // program has to keep this name.
  EXPECT_EQ(fs::path(path).stem(), "platform_file_test");
  EXPECT_TRUE(fs::path(path).is_absolute());
}

}  // namespace
