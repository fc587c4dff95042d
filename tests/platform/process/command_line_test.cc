#include "platform/process/command_line.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
  const char* line;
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

}  // namespace
