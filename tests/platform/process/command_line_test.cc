/*
 * Checks how a command line is cut into arguments, and which programs an unquoted line may mean.
 * Both tests walk a table of lines and compare complete results, so the number and order of the
 * arguments and readings count too.
 */
#include "platform/process/command_line.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
  const char* line;
  // The expected arguments, program first. Before a quote, backslashes pair up: two and a quote
  // give one backslash and open or close quoting, while three and a quote give one backslash and a
  // literal quote.
  std::vector<std::string> argv;
};

// The rules a Windows program's main() applies; each row is one rule or one of its corners.
const SplitCase kSplitCases[] = {
    {"", {}},
    {" \t ", {}},
    {"prog", {"prog"}},
    {"prog a b\tc", {"prog", "a", "b", "c"}},
    {"  prog   a  ", {"prog", "a"}},
    {R"("C:\Program Files\q.exe" -d3 -tnabtsd32.dll)",
     {R"(C:\Program Files\q.exe)", "-d3", "-tnabtsd32.dll"}},
    // Backslashes in the program token separate directories, even before a quote.
    {R"(c:\dir\prog.exe x)", {R"(c:\dir\prog.exe)", "x"}},
    {R"("c:\dir\"prog x)", {R"(c:\dir\prog)", "x"}},
    {R"(prog "a b" c)", {"prog", "a b", "c"}},
    {R"(prog a"b c"d)", {"prog", "ab cd"}},
    {R"(prog "")", {"prog", ""}},
    {R"(prog "" "")", {"prog", "", ""}},
    {R"(prog a\\b\c)", {"prog", R"(a\\b\c)"}},
    {R"(prog a\"b)", {"prog", R"(a"b)"}},
    {R"(prog a\\"b c")", {"prog", R"(a\b c)"}},
    {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
    {R"(prog "a\\")", {"prog", R"(a\)"}},
    {R"(prog "a""b")", {"prog", R"(a"b)"}},
    {R"(prog "open end)", {"prog", "open end"}},
    {R"(prog /STOP)", {"prog", "/STOP"}},
};

TEST(SplitCommandLineTest, FollowsTheWindowsRules) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(platform::SplitCommandLine(c.line), c.argv);
  }
}

TEST(CommandLineReadingsTest, UnquotedProgramsMayHoldBlanks) {
  struct Case {
    const char* line;
    // Program and remaining arguments of each reading, shortest program first. Each further
    // reading moves one more blank-separated word into the program, keeping the blanks as written:
    // the /opt line retains its two blanks in the second reading.
    std::vector<std::pair<std::string, std::vector<std::string>>> readings;
  };
  const Case cases[] = {
      {"prog", {{"prog", {}}}},
      {R"(c:\program files\app.exe /x "y z")",
       {{R"(c:\program)", {R"(files\app.exe)", "/x", "y z"}},
        {R"(c:\program files\app.exe)", {"/x", "y z"}},
        {R"(c:\program files\app.exe /x)", {"y z"}}}},
      {"/opt/lumivox  receiver/wc200/mcstup32.exe",
       {{"/opt/lumivox", {"receiver/wc200/mcstup32.exe"}},
        {"/opt/lumivox  receiver/wc200/mcstup32.exe", {}}}},
      // A quoted program, or a quote in the way, ends the extension.
      {R"("c:\a b\p.exe" x y)", {{R"(c:\a b\p.exe)", {"x", "y"}}}},
      {R"(c:\a b"c d)", {{R"(c:\a)", {"bc d"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<platform::CommandLineReading> readings = platform::CommandLineReadings(c.line);
    // Fatal on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(readings.size(), c.readings.size());
    for (std::size_t i = 0; i < readings.size(); ++i) {
      EXPECT_EQ(readings[i].program, c.readings[i].first);
      EXPECT_EQ(readings[i].arguments, c.readings[i].second);
    }
  }
}

}  // namespace
