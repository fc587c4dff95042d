/*
 * Splits a command line into a program and its arguments, and lists the other readings an unquoted
 * line allows when the program's path may contain blanks. The helpers advance a shared position:
 * blanks are skipped, then one token is taken up to the blank that ends it. The program follows
 * simpler quoting rules than the arguments, so it is taken first and separately.
 * CommandLineReadings begins with that plain split and then lengthens the program word by word.
 */
#include "platform/process/command_line.h"

namespace platform {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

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
        // Before a quote, each pair of backslashes stands for one: three and a quote give one
        // backslash and a literal quote, four give two and leave the quote to toggle.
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
      // Inside quotes a doubled quote is one literal quote and quoting goes on, so "a""b" is the
      // single argument a"b.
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

void AppendArguments(std::string_view line, std::size_t pos, std::vector<std::string>& out) {
  for (;;) {
    SkipBlanks(line, pos);
    if (pos >= line.size()) break;
    // The position is on a non-blank here, so each call consumes at least one character and the
    // loop ends. An argument written as "" is kept as an empty string.
    out.push_back(TakeArgument(line, pos));
  }
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view command_line) {
  std::vector<std::string> argv;
  std::size_t pos = 0;
  SkipBlanks(command_line, pos);
  if (pos >= command_line.size()) return argv;
  argv.push_back(TakeProgramToken(command_line, pos));
  AppendArguments(command_line, pos, argv);
  return argv;
}

std::vector<CommandLineReading> CommandLineReadings(std::string_view command_line) {
  std::vector<CommandLineReading> readings;
  std::vector<std::string> argv = SplitCommandLine(command_line);
  if (argv.empty()) return readings;
  readings.push_back({argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end())});

  std::size_t start = 0;
  SkipBlanks(command_line, start);
  // A non-empty argv means the line has a non-blank character, so this index is in range. An
  // opening quote already marks where the program ends, which leaves one reading.
  if (command_line[start] == '"') return readings;
  std::size_t end = start;
  // For C:\My App\run.exe -x the split above gives C:\My; the rounds here add C:\My App\run.exe
  // with the argument -x, then the whole line with no arguments.
  for (;;) {
    while (end < command_line.size() && !IsBlank(command_line[end])) {
      if (command_line[end] == '"') return readings;
      ++end;
    }
    // `end` is at a blank run (or the end): extend the program over it and the next word.
    std::size_t next = end;
    SkipBlanks(command_line, next);
    if (next >= command_line.size() || command_line[next] == '"') return readings;
    end = next;
    while (end < command_line.size() && !IsBlank(command_line[end]) && command_line[end] != '"') {
      ++end;
    }
    if (end < command_line.size() && command_line[end] == '"') return readings;
    CommandLineReading reading;
    // Cut from the line itself, so the blanks between the words stay exactly as written.
    reading.program = std::string(command_line.substr(start, end - start));
    AppendArguments(command_line, end, reading.arguments);
    readings.push_back(std::move(reading));
  }
}

}  // namespace platform
