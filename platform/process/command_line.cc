#include "platform/process/command_line.h"

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The program token: quotes toggle quoting and are dropped; a blank outside quotes ends it.
// Backslashes are path separators here, never escapes.
std::string TakeProgramToken(std::string_view line, std::size_t& pos) {
  std::string token;
  bool quoted = false;
  for (; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && IsBlank(c)) {
      break;
    } else {
      token += c;
    }
  }
  return token;
}

std::string TakeArgument(std::string_view line, std::size_t& pos) {
  std::string argument;
  bool quoted = false;
  while (pos < line.size()) {
    char c = line[pos];
    if (!quoted && IsBlank(c)) break;
    if (c == '\\') {
      std::size_t backslashes = 0;
      while (pos < line.size() && line[pos] == '\\') {
        ++backslashes;
        ++pos;
      }
      if (pos < line.size() && line[pos] == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
          ++pos;
        }
        // An even run leaves the quote for the next round, where it toggles quoting.
      } else {
        argument.append(backslashes, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && pos + 1 < line.size() && line[pos + 1] == '"') {
        argument += '"';
        pos += 2;
        continue;
      }
      quoted = !quoted;
      ++pos;
      continue;
    }
    argument += c;
    ++pos;
  }
  return argument;
}

void SkipBlanks(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view command_line) {
  std::vector<std::string> argv;
  std::size_t pos = 0;
  SkipBlanks(command_line, pos);
  if (pos >= command_line.size()) return argv;
  argv.push_back(TakeProgramToken(command_line, pos));
  for (;;) {
    SkipBlanks(command_line, pos);
    if (pos >= command_line.size()) break;
    argv.push_back(TakeArgument(command_line, pos));
  }
  return argv;
}

}  // namespace platform
