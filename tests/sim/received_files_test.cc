// The received files' folder: names from the signal never leave it, a file shows whole or not at
// all, and a full disk is reported with nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "sim/receiver/received_files.h"
#include "tests/receiver/receiver_test_support.h"
#include "tests/support/test_support.h"

namespace lvsim {
namespace {

namespace fs = std::filesystem;

// Directory iteration has no specified order, so the names are sorted to let the tests compare
// whole lists. A temporary left behind would show up here too, because nothing is filtered out.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReceivedFilesTest, ANameFromTheSignalBecomesOnePlainNameInsideTheFolder) {
  struct Case {
    std::string name;
    std::string safe;
  };
  // Only a dot in first place is replaced, while separators and control bytes each become one
  // underscore wherever they stand. So "../../etc/passwd" gives "_", ".", "_", "..",
  // "_etc_passwd", and "\r\x1b" gives two underscores. The explicit length 8 keeps the bytes after
  // the NUL, and 300 characters are cut to 255.
  const Case cases[] = {
      {"report.txt", "report.txt"},
      {"with blank and ü.bin", "with blank and ü.bin"},
      {"", "_"},
      {".", "_"},
      {"..", "_."},
      {".hidden", "_hidden"},
      {"../../etc/passwd", "_._.._etc_passwd"},
      {"/etc/passwd", "_etc_passwd"},
      {"..\\..\\boot.ini", "_._.._boot.ini"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"line\nbreak\r\x1b[2J\x7f", "line_break__[2J_"},
      {"a..b", "a..b"},
      {std::string(300, 'x'), std::string(255, 'x')},
  };
  for (const Case& c : cases) {
    const std::string safe = SafeFileName(c.name);
    EXPECT_EQ(safe, c.safe) << c.name;
    // A name that still held a separator would lose its front part in filename() and no longer
    // equal itself.
    EXPECT_EQ(fs::path(safe).filename().string(), safe) << c.name;
  }
}

TEST(ReceivedFilesTest, AFileLandsWholeInTheFolderOfItsBroadcasterAndReplacesAnOlderCopy) {
  const std::string root = lvtest::ScratchDir() + "/RECEIVED";
  // Leftovers of an earlier run would otherwise appear in the listings below.
  fs::remove_all(root);
  CReceivedFiles files(root);
  std::string stored_as, problem;
  const std::vector<std::uint8_t> first{1, 2, 3}, second(70000, 0xA5);
  ASSERT_TRUE(files.Store("LVXA", "a.bin", first, &stored_as, &problem)) << problem;
  EXPECT_EQ(stored_as, "a.bin");
  ASSERT_TRUE(files.Store("LVXA", "a.bin", second, &stored_as, &problem)) << problem;
  // The broadcaster's name is cleaned like the file's, and empty content is still stored, as a
  // file of 0 bytes.
  ASSERT_TRUE(files.Store("../LVXB", "../escape", {}, &stored_as, &problem)) << problem;
  EXPECT_EQ(stored_as, "_._escape");
  // "L" sorts before "_" in byte order, so LVXA comes first.
  EXPECT_EQ(Entries(root), (std::vector<std::string>{"LVXA", "_._LVXB"}));
  EXPECT_EQ(Entries(root + "/LVXA"), std::vector<std::string>{"a.bin"}) << "no temporary left";
  EXPECT_EQ(lvtest::FileContents(root + "/LVXA/a.bin"), std::string(second.begin(), second.end()));
  EXPECT_EQ(fs::file_size(root + "/_._LVXB/_._escape"), 0u);
}

TEST(ReceivedFilesTest, AFullDiskIsReportedAndLeavesNeitherTheFileNorATemporary) {
  const std::string root = lvtest::ScratchDir() + "/RECEIVED";
  fs::remove_all(root);
  fs::create_directories(root + "/LVXA");
  CReceivedFiles files(root);
  std::string stored_as, problem;
  {
    // The limit holds only inside this block, so the WriteFile further down can work again.
    lvtest::FileSystemFull full;
    ASSERT_TRUE(full.InForce());
    EXPECT_FALSE(
        files.Store("LVXA", "big.bin", std::vector<std::uint8_t>(10000, 7), &stored_as, &problem));
  }
  EXPECT_NE(problem.find("files cannot be written in " + root + "/LVXA: "), std::string::npos)
      << problem;
  EXPECT_NE(problem.find("too large"), std::string::npos) << problem;  // EFBIG's text
  EXPECT_TRUE(Entries(root + "/LVXA").empty());
  // A folder where the broadcaster's folder should be cannot be made.
  lvtest::WriteFile(root + "/LVXB", "a file");
  // The limit is gone by now, so this failure comes from the plain file standing at the folder's
  // path, not from a lack of space.
  EXPECT_FALSE(files.Store("LVXB", "x", {}, &stored_as, &problem));
  EXPECT_NE(problem.find("cannot be made"), std::string::npos) << problem;
}

}  // namespace
}  // namespace lvsim
