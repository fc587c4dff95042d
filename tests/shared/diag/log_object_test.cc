/*
 * Tests CXLogObject, which filters messages by category and level, formats them and passes them to
 * a log file record. Each fixture test starts with a new object on a fresh file, sends messages
 * through the two variadic helpers and compares the file's bytes. The filter cases are a table of
 * parameters, each naming the expected level word or none.
 */
#include "shared/diag/cx_log_object.h"

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "shared/diag/log_file.h"
#include "tests/support/test_support.h"

namespace {

// LogAtLevel takes a va_list, so this wrapper turns ordinary arguments into one and closes it
// before returning.
unsigned long LogAtLevel(CXLogObject& log, int category, int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  unsigned long result = log.LogAtLevel(category, level, format, arguments);
  va_end(arguments);
  return result;
}

unsigned long LogFormatted(CXLogObject& log, const char* tag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  unsigned long result = log.Log(tag, format, arguments);
  va_end(arguments);
  return result;
}

// The path with no file behind it: no log of an earlier test of the binary is left for this one.
std::string FreshPath(const std::string& path) {
  std::filesystem::remove(path);
  return path;
}

class LogObjectTest : public testing::Test {
 protected:
  // Declared before log_ because members are initialised in this order: the old file must be gone
  // and the path ready when the log object opens it.
  std::string path_ = FreshPath(lvtest::ScratchDir() + "/object.log");
  CXLogObject log_{-1, 1, path_.data(), nullptr, 1000, kLogToFile, 0};
};

// Only 1 is replaced, by 6; other values, even 9 and -3, are stored as given. The category mask is
// not altered.
TEST_F(LogObjectTest, SetDebugLevelTreatsMaximumLevelOneAsEveryLevel) {
  struct Case {
    int given;
    int stored;
  } cases[] = {{1, 6}, {0, 0}, {2, 2}, {6, 6}, {9, 9}, {-3, -3}};
  for (const Case& c : cases) {
    EXPECT_EQ(log_.SetDebugLevel(5, c.given), 1u);
    EXPECT_EQ(log_.MaxLevel(), c.stored) << c.given;
    EXPECT_EQ(log_.CategoryMask(), 5);
  }
}

struct FilterCase {
  int mask;
  int max_level;
  int category;
  int level;
  const char* tag;  // nullptr: nothing is written
};

// GoogleTest finds this by argument type and uses it to show the parameter in failure messages.
void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << "mask " << c.mask << " max " << c.max_level << " category " << c.category << " level "
      << c.level;
}

class LogFilterTest : public LogObjectTest, public testing::WithParamInterface<FilterCase> {};

TEST_P(LogFilterTest, WritesOnlyWhatTheFilterLetsThroughUnderItsLevelWord) {
  const FilterCase& c = GetParam();
  log_.SetDebugLevel(c.mask, c.max_level);
  EXPECT_EQ(LogAtLevel(log_, c.category, c.level, "n=%d", 7), c.tag != nullptr ? 1u : 0u);
  std::string expected;
  // A word fills 12 columns and a space, so "ERROR" is followed by 8 spaces. The empty word of
  // level 1 adds no column at all.
  if (c.tag != nullptr) {
    expected =
        *c.tag != '\0' ? std::string(c.tag) + std::string(12 - std::strlen(c.tag), ' ') + " " : "";
    expected += "n=7\r\n";
  }
  EXPECT_EQ(lvtest::FileContents(path_), expected);
}

// A message needs a level from 1 to 6, not above the maximum, and a category bit in the mask: 0x3
// and 0x6 share 0x2, while 0x1 and 0x6 share nothing. Level 7 fails even under a maximum of 9.
INSTANTIATE_TEST_SUITE_P(
    Levels, LogFilterTest,
    testing::Values(FilterCase{-1, 6, 1, 0, nullptr},  // level 0 is never written
                    FilterCase{-1, 6, 1, 1, ""},       // level 1 has an empty word
                    FilterCase{-1, 6, 1, 2, "ERROR"}, FilterCase{-1, 6, 1, 3, "WARNING"},
                    FilterCase{-1, 6, 1, 4, "MAJOR"}, FilterCase{-1, 6, 1, 5, "ALL"},
                    FilterCase{-1, 6, 1, 6, "FULL"},
                    FilterCase{-1, 1, 8, 6, "FULL"},      // maximum level 1 means all
                    FilterCase{-1, 4, 1, 5, nullptr},     // above the maximum
                    FilterCase{-1, 0, 1, 2, nullptr},     // maximum 0 writes nothing
                    FilterCase{0x6, 6, 0x1, 2, nullptr},  // category outside the mask
                    FilterCase{0x6, 6, 0x3, 2, "ERROR"},  // one shared bit is enough
                    FilterCase{-1, 9, 1, 7, nullptr},     // no word beyond level 6
                    FilterCase{-1, 6, 1, -1, nullptr}),   // nor below level 0
    [](const testing::TestParamInfo<FilterCase>& info) {
      // Test names may not contain a minus sign, so -1 becomes "Minus1".
      auto number = [](int n) { return n < 0 ? "Minus" + std::to_string(-n) : std::to_string(n); };
      const FilterCase& c = info.param;
      return (c.mask == -1 ? std::string("AnyCategory") : "Mask" + std::to_string(c.mask)) + "Max" +
             number(c.max_level) + "Category" + number(c.category) + "Level" + number(c.level);
    });

TEST_F(LogObjectTest, FormatsInTheMannerOfPrintfAndCutsAtTheMessageBuffer) {
  EXPECT_EQ(LogFormatted(log_, "", "%s-%04d-%c", "id", 42, 'z'), 1u);
  // Longer than the message buffer: the text is cut to one character less than its size, yet the
  // call still returns 1 and the line end is kept.
  std::string long_text(3000, 'a');
  EXPECT_EQ(LogFormatted(log_, "", "%s", long_text.c_str()), 1u);
  EXPECT_EQ(lvtest::FileContents(path_),
            "id-0042-z\r\n" + std::string(CXLogObject::kMessageBufferSize - 1, 'a') + "\r\n");
}

TEST(LogObjectWithoutFileTest, EveryLogReturnsZeroWhenTheRecordCouldNotBeOpened) {
  // The directory does not exist, so no record can be opened. The object is still constructed and
  // has to answer each call with 0.
  std::string path = lvtest::ScratchDir() + "/no such dir/x.log";
  CXLogObject log(-1, 1, path.data(), nullptr, 1000, kLogToFile, 0);
  EXPECT_EQ(log.LogFile(), nullptr);
  EXPECT_EQ(log.Log("TAG", "text"), 0u);
  EXPECT_EQ(LogAtLevel(log, 1, 2, "%s", "text"), 0u);
}

}  // namespace
