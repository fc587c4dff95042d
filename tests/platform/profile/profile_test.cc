/*
 * Puts small INI files into a scratch directory and checks what the profile calls read from them
 * and what bytes a write leaves on disk. Most tests fill path_ directly and then go through
 * windows_name_, which spells the same file with backslashes and in another case, so those calls
 * depend on the name mapping too. Write tests compare the whole file, so a lost comment or a
 * changed line ending fails them. The POSIX-only parts add mode bits and the umask.
 */
#include "platform/profile/profile.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using lvtest::WriteFile;

class ProfileFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = lvtest::ScratchDir() + "/Receiver";
    fs::create_directories(dir_);
    // Only the directory exists after this; each test writes the file itself if it needs one.
    path_ = dir_ + "/icastdcd.ini";
    // How the programs name it: backslashes, another case.
    windows_name_ = lvtest::ScratchDir() + "\\receiver\\ICASTDCD.INI";
  }
  std::string dir_;
  std::string path_;
  std::string windows_name_;
};

TEST_F(ProfileFileTest, IntegerReadsFallBackToTheDefault) {
  WriteFile(path_, "[ICASTDCD]\r\nDefaultSource=2\r\nEmpty=\r\nWord=abc\r\n");
  const char* name = windows_name_.c_str();
  EXPECT_EQ(win::GetPrivateProfileIntA("icastdcd", "defaultsource", 65535, name), 2u);
  EXPECT_EQ(win::GetPrivateProfileIntA("ICASTDCD", "Missing", 65535, name), 65535u);
  // An empty value counts as missing and yields the default, while a value that does not start
  // with a number reads as 0.
  EXPECT_EQ(win::GetPrivateProfileIntA("ICASTDCD", "Empty", 65535, name), 65535u);
  EXPECT_EQ(win::GetPrivateProfileIntA("ICASTDCD", "Word", 65535, name), 0u);
  EXPECT_EQ(
      win::GetPrivateProfileIntA("ICASTDCD", "DefaultSource", 9, (dir_ + "/missing.ini").c_str()),
      9u);
}

TEST_F(ProfileFileTest, StringReadsCopyWhatFits) {
  WriteFile(path_, "[A]\r\nkey=value\r\nk2=x\r\n[B]\r\n");
  const char* name = windows_name_.c_str();
  char buffer[64];
  EXPECT_EQ(win::GetPrivateProfileStringA("a", "KEY", "dflt", buffer, sizeof buffer, name), 5u);
  EXPECT_STREQ(buffer, "value");
  // A size of 4 leaves room for three characters and the NUL, and the result counts only the
  // characters: "value" becomes "val" and 3.
  EXPECT_EQ(win::GetPrivateProfileStringA("A", "key", "dflt", buffer, 4, name), 3u);
  EXPECT_STREQ(buffer, "val");
  // Trailing blanks of the default are dropped, so these six characters come back as four.
  EXPECT_EQ(win::GetPrivateProfileStringA("A", "none", "dflt  ", buffer, sizeof buffer, name), 4u);
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_EQ(win::GetPrivateProfileStringA("A", "none", nullptr, buffer, sizeof buffer, name), 0u);
  EXPECT_STREQ(buffer, "");

  // Lists: names separated by NULs with one more at the end, cut to fit.
  win::DWORD n = win::GetPrivateProfileStringA(nullptr, nullptr, "", buffer, sizeof buffer, name);
  // The result leaves out the last NUL, hence n + 1: two names with a NUL each make 4, and the
  // closing NUL is the fifth byte.
  EXPECT_EQ(std::string(buffer, n + 1), std::string("A\0B\0\0", 5));
  n = win::GetPrivateProfileStringA("A", nullptr, "", buffer, sizeof buffer, name);
  EXPECT_EQ(std::string(buffer, n + 1), std::string("key\0k2\0\0", 8));
  // The full list needs 8 bytes. In 5, the result is the size less 2, and both last bytes are NUL,
  // so a caller walking the list still finds its end.
  n = win::GetPrivateProfileStringA("A", nullptr, "", buffer, 5, name);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(buffer, 5), std::string("key\0\0", 5));
}

TEST_F(ProfileFileTest, WritesKeepTheRestOfTheFile) {
  // The first section ends its lines with CRLF and the second with a bare LF, so a write that
  // evened out line endings would show.
  const std::string before =
      "; set by the decoder\r\n[ICASTDCD]\r\nDefaultSource=2\r\nOther=\"x\"\r\n\r\n[More]\nA=1\n";
  WriteFile(path_, before);
#ifndef _WIN32
  // Not a mode that the common umask of 022 gives a new file (0644), so it survives only if the
  // write carries it over.
  chmod(path_.c_str(), 0640);
#endif
  const char* name = windows_name_.c_str();
  ASSERT_TRUE(win::WritePrivateProfileStringA("ICASTDCD", "DefaultSource", "65535", name));
  EXPECT_EQ(lvtest::FileContents(path_),
            "; set by the decoder\r\n[ICASTDCD]\r\nDefaultSource=65535\r\nOther=\"x\"\r\n\r\n"
            "[More]\nA=1\n");
#ifndef _WIN32
  // Mode bits are POSIX's.
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif

  // A null value deletes the key but leaves its section header; a null key deletes the whole
  // section, here including the blank line before [More].
  ASSERT_TRUE(win::WritePrivateProfileStringA("More", "A", nullptr, name));
  ASSERT_TRUE(win::WritePrivateProfileStringA("ICASTDCD", nullptr, nullptr, name));
  EXPECT_EQ(lvtest::FileContents(path_), "; set by the decoder\r\n[More]\n");
  // Deleting what is not there is no error and changes nothing.
  EXPECT_TRUE(win::WritePrivateProfileStringA("Nothing", nullptr, nullptr, name));
  EXPECT_EQ(lvtest::FileContents(path_), "; set by the decoder\r\n[More]\n");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ProfileFileTest, WriteCreatesTheFileAndABareNameHasItsOwnDirectory) {
  ASSERT_TRUE(win::WritePrivateProfileStringA("S", "k", "v", (dir_ + "/New.ini").c_str()));
  EXPECT_EQ(lvtest::FileContents(dir_ + "/New.ini"), "[S]\r\nk=v\r\n");

  const std::string config = lvtest::ScratchDir() + "/config/lumivox";
  fs::create_directories(config);
  ASSERT_TRUE(win::WritePrivateProfileStringA("S", "k", "w", "bare.ini"));
  EXPECT_EQ(lvtest::FileContents(config + "/bare.ini"), "[S]\r\nk=w\r\n");
  char buffer[8];
  // A bare name is matched without regard to case as well.
  EXPECT_EQ(win::GetPrivateProfileStringA("S", "k", "", buffer, sizeof buffer, "BARE.INI"), 1u);
  EXPECT_STREQ(buffer, "w");
}

#ifndef _WIN32
// A new file gets what the umask leaves of 0666, and no write changes the umask on the way, not
// even for a moment: another thread may be making a file of its own meanwhile.
TEST_F(ProfileFileTest, ANewFileTakesItsModeFromTheUmaskAndWritesLeaveTheUmaskAlone) {
  const std::string name = dir_ + "/Masked.ini";
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
    // Each mask needs a new file, because a write to an existing one keeps the mode it has.
    fs::remove(name);
    const mode_t before = umask(mask);
    lvtest::UmaskWatch watch(mask);
    // Many writes: a mask set and put back at once is seen only now and then.
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(
          win::WritePrivateProfileStringA("S", "k", std::to_string(i).c_str(), name.c_str()));
    }
    // Asked before the old mask is put back, so that the test's own change is not what the watch
    // reports.
    const bool changed = watch.SawAnotherMask();
    umask(before);
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    // For example, 022 leaves 0644, 027 leaves 0640 and 077 leaves 0600.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
    EXPECT_FALSE(changed) << std::oct << mask;
  }
}
#endif

TEST_F(ProfileFileTest, RefusedWritesLoseNothing) {
  const std::string before = "[S]\r\nk=1\r\n";
  WriteFile(path_, before);
  const char* name = windows_name_.c_str();
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // Each of the first three would read back as something else: a line break starts a new section,
  // "]" ends the header early, and "a=b" set to "1" would become key "a" with value "b=1". The
  // last names no section at all.
  const Case refused[] = {
      {"S", "k", "1\r\n[Injected]"}, {"S]x", "k", "1"}, {"S", "a=b", "1"}, {nullptr, "k", "1"}};
  for (const Case& c : refused) {
    EXPECT_FALSE(win::WritePrivateProfileStringA(c.section, c.key, c.value, name));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(lvtest::FileContents(path_), before);

  // A write makes the file but not the directories above it.
  EXPECT_FALSE(win::WritePrivateProfileStringA("S", "k", "1", (dir_ + "/no/dir/x.ini").c_str()));
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
}

}  // namespace
