/*
 * Tests text files that are CRLF on disk and bare LF in memory. The two conversion functions are
 * checked alone first, then through the file class and the whole-file helpers, with the raw bytes
 * on disk compared against the text a caller sees.
 */
#include "platform/file/text_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "tests/support/test_support.h"

namespace {

TEST(TextModeTest, TranslatesLineEndsBothWays) {
  struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"", ""}, {"a\n", "a\r\n"}, {"a\nb", "a\r\nb"}, {"\n\n", "\r\n\r\n"}, {"a\rb", "a\rb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ToCrLf(c.text), c.bytes) << c.text;
    EXPECT_EQ(platform::FromCrLf(c.bytes), c.text) << c.text;
  }
  // A line end that is already CRLF gets no second carriage return, and the other direction lets a
  // bare newline through. Mixed input therefore does not survive a round trip byte for byte.
  EXPECT_EQ(platform::ToCrLf("a\r\n"), "a\r\n");
  EXPECT_EQ(platform::FromCrLf("a\nb\r\n"), "a\nb\n");
}

class TextFileTest : public testing::Test {
 protected:
  // Named after the running test, so the tests do not see one another's files.
  std::string path_ = lvtest::ScratchDir() + "/" +
                      testing::UnitTest::GetInstance()->current_test_info()->name() + ".cfg";

  // The size counts the terminator, so a piece holds at most size - 1 characters. The loop ends on
  // AtEnd, and a null result adds no line.
  std::vector<std::string> ReadLines(int size) {
    platform::TextFile file;
    EXPECT_TRUE(file.Open(path_, platform::TextFile::Mode::kRead));
    std::vector<std::string> lines;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    while (!file.AtEnd()) {
      if (file.GetLine(buffer.data(), size) != nullptr) lines.emplace_back(buffer.data());
    }
    return lines;
  }
};

TEST_F(TextFileTest, GetLineReadsCrLfAndBareLfAndALastLineWithoutNewline) {
  std::ofstream(path_, std::ios::binary) << "one\r\ntwo\nthree";
  EXPECT_EQ(ReadLines(255), (std::vector<std::string>{"one\n", "two\n", "three"}));
}

TEST_F(TextFileTest, GetLineCutsLongLinesIntoPiecesAndKeepsACrLfSplitAtTheCut) {
  // "abcd\r\n" read in pieces of 4 characters: the cut falls between 'd' and "\r\n".
  std::ofstream(path_, std::ios::binary) << "abcdefg\r\nabcd\r\nx";
  // With 5 bytes each piece has up to 4 characters, and CRLF counts as one: "efg\n" fits exactly.
  // "abcd" fills the next piece, so its line end comes back alone as "\n".
  EXPECT_EQ(ReadLines(5), (std::vector<std::string>{"abcd", "efg\n", "abcd", "\n", "x"}));
}

TEST_F(TextFileTest, WriteAndAppendStoreCrLfAndCreateTheFile) {
  {
    platform::TextFile file;
    ASSERT_TRUE(file.Open(path_, platform::TextFile::Mode::kAppend));
    // The count is taken before translation: 8 for the padded name, a space, 2 digits, 2 spaces, 1
    // digit and the newline make 15, although 16 bytes reach the disk.
    EXPECT_EQ(file.Print("%-8s %hu  %hu\n", "ABC", static_cast<unsigned short>(12),
                         static_cast<unsigned short>(3)),
              15);
  }
  {
    platform::TextFile file;
    ASSERT_TRUE(file.Open(path_, platform::TextFile::Mode::kAppend));
    EXPECT_TRUE(file.Write("second\n"));
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Write("closed\n"));
  }
  EXPECT_EQ(lvtest::FileContents(path_), "ABC      12  3\r\nsecond\r\n");
  std::string text;
  EXPECT_TRUE(platform::ReadTextFile(path_, &text));
  EXPECT_EQ(text, "ABC      12  3\nsecond\n");

  // Unlike appending, this replaces both earlier lines.
  EXPECT_TRUE(platform::WriteTextFile(path_, "only\n"));
  EXPECT_EQ(lvtest::FileContents(path_), "only\r\n");
}

TEST_F(TextFileTest, AMissingFileCannotBeReadAndSaysWhy) {
  platform::TextFile file;
  EXPECT_FALSE(file.Open(path_ + ".none", platform::TextFile::Mode::kRead));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  // A file that failed to open counts as being at its end, so a read loop like the one in
  // ReadLines stops at once.
  EXPECT_TRUE(file.AtEnd());
  char buffer[8] = "junk";
  EXPECT_EQ(file.GetLine(buffer, sizeof buffer), nullptr);
  // The buffer is emptied even when null is returned, so old content is not taken for a line.
  EXPECT_STREQ(buffer, "");
  std::string text = "stale";
  EXPECT_FALSE(platform::ReadTextFile(path_ + ".none", &text));
  EXPECT_EQ(text, "");
}

}  // namespace
