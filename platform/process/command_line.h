// How a Windows command line becomes a program and its arguments, by the rules of the Microsoft C
// run-time (the rules every Windows program's main() sees):
// - Blanks (space, tab) separate arguments; a double quote toggles quoting, inside which blanks are
//   part of the argument; "" (an empty quoted pair) is an empty argument.
// - 2n backslashes before a double quote give n backslashes and the quote toggles; 2n+1 backslashes
//   before a double quote give n backslashes and a literal quote. Backslashes elsewhere are
//   literal.
// - Inside quotes, "" gives one literal quote and quoting goes on.
// - The first token, the program, is special: it ends at the first blank outside quotes, its quotes
//   are dropped, and backslashes in it are never escapes, since they separate directories.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The whole command line as the child's argv: the program token first, then the arguments. An empty
// (or all-blank) line gives an empty vector.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

// One way of reading a command line: the program token and the arguments after it.
struct CommandLineReading {
  std::string program;
  std::vector<std::string> arguments;
};

// The readings CreateProcessA tries in turn, until one names a program. The first is
// SplitCommandLine's. When the program token is unquoted and blanks follow it, Windows also reads
// the blanks as part of the program's path: "C:\Program Files\App\app.exe /x" is tried as
// "C:\Program", then "C:\Program Files\App\app.exe" (with "/x" as the argument), and so on, the
// shortest first. A double quote ends the extension.
std::vector<CommandLineReading> CommandLineReadings(std::string_view command_line);

}  // namespace platform
