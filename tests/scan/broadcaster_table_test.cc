/*
 * Tests the reader, the appender and the whole-table writer of the broadcaster table against real
 * files in a scratch installation. File contents are compared as bytes, line ends included, while
 * tables read back are turned by the fixture's Read into vectors of Entry. The parameterised suite
 * feeds raw text to the reader; the later tests cover appending, path building and a write that
 * runs out of room.
 */
#include "scan/table/broadcaster_table.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file/file_api.h"
#include "tests/support/test_support.h"

namespace {

struct Entry {
  std::string acronym;
  unsigned channel;
  unsigned id;
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << e.acronym << "/" << e.channel << "/" << e.id;
}

class BroadcasterTableTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = lvtest::ScratchDir() + "/install";
    std::filesystem::create_directories(dir_ + "/CONFIG");
  }

  void WriteTable(const std::string& bytes) {
    std::ofstream(dir_ + "/CONFIG/brdcstr.cfg", std::ios::binary) << bytes;
  }

  std::string TableBytes() const { return lvtest::FileContents(dir_ + "/CONFIG/brdcstr.cfg"); }

  std::vector<Entry> Read(std::string_view directory) {
    // Starts wrong, so the reader has to set the count itself, to 0 when there is no table;
    // otherwise the loop below would index a null array.
    unsigned long count = 12345;
    BroadcasterEntry* table = ReadBroadcasterTable(&count, directory);
    std::vector<Entry> entries;
    for (unsigned long i = 0; i < count; ++i) {
      entries.push_back({table[i].acronym, table[i].channel, table[i].broadcasterId});
    }
    EXPECT_EQ(table == nullptr, count == 0);
    FreeBroadcasterTable(table);
    return entries;
  }
  std::vector<Entry> Read() { return Read(dir_); }

  std::string dir_;
};

struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<Entry> expected;
};

// Names the case in failure messages in place of its bytes.
void PrintTo(const ReadCase& c, std::ostream* out) {
  *out << c.name;
}

class BroadcasterTableReadTest : public BroadcasterTableTest,
                                 public testing::WithParamInterface<ReadCase> {};

TEST_P(BroadcasterTableReadTest, AcceptsTheLinesThatNameABroadcaster) {
  WriteTable(GetParam().bytes);
  EXPECT_EQ(Read(), GetParam().expected);
}

// Lines split after 254 characters: 250 x and " 1 2" fill the first piece, whose acronym is too
// long, and the next piece " 3 4 5 6" reads as acronym 3, channel 4, id 5, with the 6 ignored.
// Likewise 254 spaces make a blank piece and leave "ABC 5 6" whole. The last case gives its
// length, 10 bytes for the first line and 9 for the second, because a plain literal would end at
// the NUL; its first line then stops at "ABC 1" and has too few fields.
INSTANTIATE_TEST_SUITE_P(
    Lines, BroadcasterTableReadTest,
    testing::Values(
        ReadCase{"Empty", "", {}}, ReadCase{"OnlyComments", "# one\r\n; two\r\n#\r\n", {}},
        ReadCase{"ThreeLinesAroundAComment",
                 "ABC      12  3\r\n# comment\r\nDEF 13 4\r\nGHI\t14\t5\r\n",
                 {{"ABC", 12, 3}, {"DEF", 13, 4}, {"GHI", 14, 5}}},
        ReadCase{"BareLineFeeds", "ABC 1 2\nDEF 3 4\n", {{"ABC", 1, 2}, {"DEF", 3, 4}}},
        ReadCase{"LastLineWithoutNewline", "ABC 1 2\r\nDEF 3 4", {{"ABC", 1, 2}, {"DEF", 3, 4}}},
        ReadCase{"TwoFieldsSkipped", "ABC 12\r\nDEF 1 2\r\n", {{"DEF", 1, 2}}},
        ReadCase{"FourthWordIgnored", "ABC 12 3 trailing words\r\n", {{"ABC", 12, 3}}},
        ReadCase{"TextRightAfterTheIdIgnored", "ABC 12 3xyz\r\n", {{"ABC", 12, 3}}},
        ReadCase{"IndentedLine", "   \tABC 12 3\r\n", {{"ABC", 12, 3}}},
        ReadCase{"IndentedHashIsAnAcronym", "  #AB 12 3\r\n", {{"#AB", 12, 3}}},
        ReadCase{"CommentOnlyInFirstColumn", "#AB 12 3\r\n;AB 12 3\r\n", {}},
        ReadCase{"NonNumericSkipped", "ABC x 3\r\nABC 12 y\r\nABC 1,2 3\r\n", {}},
        ReadCase{"BlankLinesSkipped", "\r\n   \r\nABC 0 65535\r\n\r\n", {{"ABC", 0, 65535}}},
        ReadCase{"SevenCharacterAcronym", "ABCDEFG 1 2\r\n", {{"ABCDEFG", 1, 2}}},
        ReadCase{"LongerAcronymSkipped", "ABCDEFGH 1 2\r\nOK 3 4\r\n", {{"OK", 3, 4}}},
        ReadCase{
            "NumbersOutOfRangeSkipped", "ABC 65536 1\r\nABC 1 70000\r\nABC 99999999999 1\r\n", {}},
        ReadCase{"SignsSkipped", "ABC -1 2\r\nABC 1 +2\r\n", {}},
        ReadCase{"LeadingZeros", "ABC 007 0012\r\n", {{"ABC", 7, 12}}},
        // The first 254 characters come as one piece, the rest as the next one.
        ReadCase{
            "LongLineSplitInPieces", std::string(250, 'x') + " 1 2 3 4 5 6\r\n", {{"3", 4, 5}}},
        ReadCase{
            "PieceOfALongLineReadOnItsOwn", std::string(254, ' ') + "ABC 5 6\r\n", {{"ABC", 5, 6}}},
        ReadCase{"NulEndsTheLine", std::string("ABC 1\0 2\r\nDEF 3 4\r\n", 19), {{"DEF", 3, 4}}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// Covers an existing directory without the file and a directory that does not exist; Read itself
// checks the null table and zero count.
TEST_F(BroadcasterTableTest, MissingFileGivesAnEmptyTable) {
  EXPECT_TRUE(Read().empty());
  EXPECT_TRUE(Read(dir_ + "/nowhere").empty());
}

TEST_F(BroadcasterTableTest, WrittenLinesHaveTheWriterFormatAndReadBack) {
  ASSERT_TRUE(AppendBroadcasterEntry("ABC", 12, 3, dir_));
  ASSERT_TRUE(AppendBroadcasterEntry("ABCDEFG", 65535, 0, dir_));
  // The acronym is padded to nine columns and two spaces precede the id: ABC gets six spaces,
  // ABCDEFG two.
  EXPECT_EQ(TableBytes(), "ABC      12  3\r\nABCDEFG  65535  0\r\n");
  EXPECT_EQ(Read(), (std::vector<Entry>{{"ABC", 12, 3}, {"ABCDEFG", 65535, 0}}));
}

TEST_F(BroadcasterTableTest, AppendCreatesTheFileInADirectoryOfAnyCaseAndEndsAnUnfinishedLastLine) {
  std::filesystem::remove_all(dir_ + "/CONFIG");
  std::filesystem::create_directories(dir_ + "/config");
  const std::string file = dir_ + "/config/brdcstr.cfg";
  ASSERT_TRUE(AppendBroadcasterEntry("NEW", 1, 2, dir_));
  ASSERT_TRUE(std::filesystem::exists(file));
  // Replaces the file with one whose last line has no end. Without a line end put in first, the
  // append would give "OLD 5 6NEW      1  2", which the reader takes as OLD alone.
  std::ofstream(file, std::ios::binary) << "# kept\r\nOLD 5 6";
  ASSERT_TRUE(AppendBroadcasterEntry("NEW", 1, 2, dir_));
  EXPECT_EQ(lvtest::FileContents(file), "# kept\r\nOLD 5 6\r\nNEW      1  2\r\n");
}

// An empty acronym is no word, eight characters are one too many, a space or tab splits the word,
// and # or ; in the first column makes a comment. A refusal must not leave an empty file behind
// either.
TEST_F(BroadcasterTableTest, AcronymsTheReaderWouldRefuseAreNotWritten) {
  for (const char* acronym : {"", "ABCDEFGH", "AB C", "AB\tC", "#AB", ";AB"}) {
    EXPECT_FALSE(AppendBroadcasterEntry(acronym, 1, 2, dir_)) << '"' << acronym << '"';
  }
  EXPECT_FALSE(AppendBroadcasterEntry(nullptr, 1, 2, dir_));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/CONFIG/brdcstr.cfg"));
}

TEST_F(BroadcasterTableTest, AppendFailsWhereTheFileCannotBeCreated) {
  EXPECT_FALSE(AppendBroadcasterEntry("ABC", 1, 2, dir_ + "/missing"));
}

TEST_F(BroadcasterTableTest, RelativeNameFollowsTheCurrentDirectory) {
  WriteTable("ABC 1 2\r\n");
  // From here on the process works in dir_, so an empty or omitted directory and the full path
  // name the same file.
  ASSERT_TRUE(win::SetCurrentDirectoryA(dir_.c_str()));
  EXPECT_EQ(Read(""), (std::vector<Entry>{{"ABC", 1, 2}}));
  ASSERT_TRUE(AppendBroadcasterEntry("DEF", 3, 4));
  EXPECT_EQ(Read(), (std::vector<Entry>{{"ABC", 1, 2}, {"DEF", 3, 4}}));
}

// A separator is added unless the directory ends in / or \; an empty one gets none, since a
// leading backslash would make the name no longer relative.
TEST(BroadcasterTablePathTest, JoinsTheDirectoryWithOneSeparator) {
  EXPECT_EQ(BroadcasterTablePath(""), "CONFIG\\brdcstr.cfg");
  EXPECT_EQ(BroadcasterTablePath("/opt/lv"), "/opt/lv\\CONFIG\\brdcstr.cfg");
  EXPECT_EQ(BroadcasterTablePath("/opt/lv/"), "/opt/lv/CONFIG\\brdcstr.cfg");
  EXPECT_EQ(BroadcasterTablePath("C:\\LV\\"), "C:\\LV\\CONFIG\\brdcstr.cfg");
}

TEST_F(BroadcasterTableTest, ManyLinesGrowTheTable) {
  std::string bytes;
  for (unsigned i = 0; i < 1000; ++i)
    bytes += "B" + std::to_string(i) + " " + std::to_string(i) + " 7\r\n";
  WriteTable(bytes);
  std::vector<Entry> entries = Read();
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries[999], (Entry{"B999", 999, 7}));
}

// The disk fills up while the new lines are being written: the file may grow to room for a few
// dozen lines, while the table is many times larger, so the writes fail part of the way through the
// entries (after the new file was opened and has taken lines). The writer runs in a child process,
// as the size limit belongs to the whole process; with SIGXFSZ ignored an overlong write fails
// with EFBIG instead of ending it.
TEST_F(BroadcasterTableTest, WriteFailingAmongTheEntriesLeavesTheOldTableAndNoNewFile) {
  const std::string old_table = "OLD      5  6\r\n# kept as it is\r\nOLD2     7  8\r\n";
  WriteTable(old_table);
  std::vector<BroadcasterEntry> entries(4000);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string acronym = "N" + std::to_string(i);
    // The longest acronym, N3999, has five characters of the seven allowed; the extra byte copies
    // the terminator.
    std::memcpy(entries[i].acronym, acronym.c_str(), acronym.size() + 1);
    entries[i].channel = static_cast<std::uint16_t>(i);
    entries[i].broadcasterId = 1;
  }
  // The shortest line, such as that of N0, takes 15 bytes, so fewer than 70 fit in 1000 bytes,
  // while 4000 lines need at least 60000.
  constexpr rlim_t kRoomForAFewDozenLines = 1000;

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{kRoomForAFewDozenLines, kRoomForAFewDozenLines};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
    // _exit ends the child without running exit handlers or flushing buffers copied from the
    // parent. The exit status carries 8 bits, so the result must lie within 0 to 255 to come back
    // unchanged.
    _exit(static_cast<int>(WriteBroadcasterTable(entries.data(), entries.size(), dir_)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(BroadcasterTableWrite::kNotWritten));
  EXPECT_EQ(TableBytes(), old_table);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/CONFIG/brdcstr.cfg.new"));

  // Without the limit the same entries are written whole: the limit alone made the write fail.
  ASSERT_EQ(WriteBroadcasterTable(entries.data(), entries.size(), dir_),
            BroadcasterTableWrite::kWritten);
  EXPECT_EQ(Read().size(), entries.size());
}

}  // namespace
