/*
 * Turns the broadcaster table between its text file and an array of entries. Reading takes the
 * file piece by piece through ParseBroadcasterLine and collects what it accepts in an array grown
 * with realloc, which the caller hands back to FreeBroadcasterTable. Writing goes through
 * WriterLine, either as one line appended to the existing file or as a whole new table built
 * beside it and renamed over it. Both writers first check the acronym against the parser's rules,
 * so that a written line can be read back.
 */
#include "scan/table/broadcaster_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "platform/file/file_api.h"
#include "platform/file/path.h"
#include "platform/file/text_file.h"

namespace {

constexpr int kLinePieceSize = 255;  // 254 characters and the zero
constexpr unsigned long kLargestField = 65535;

// White space as the C library's scan formats see it.
bool IsSpace(char c) {
  // The terminating zero is not white space, which is what stops SkipSpace at the end of a line.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* SkipSpace(const char* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

// An unsigned decimal of 0 to 65535 after optional white space. Unlike "%hu" it takes no sign and
// does not wrap a larger number around.
bool ParseField(const char** cursor, std::uint16_t* value) {
  const char* p = SkipSpace(*cursor);
  if (*p < '0' || *p > '9') return false;
  unsigned long number = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    number = number * 10 + static_cast<unsigned long>(*p - '0');
    // Checked after each digit, so number never exceeds 655359 and cannot overflow: "65536" passes
    // as 6553 and is refused at the last digit, however many more would follow.
    if (number > kLargestField) return false;
  }
  *value = static_cast<std::uint16_t>(number);
  *cursor = p;
  return true;
}

bool IsCommentMark(char c) {
  return c == '#' || c == ';';
}

// What the writer may put at the start of a line so that the reader gives it back: an acronym
// starting with a comment mark would turn its own line into a comment.
bool IsWritableAcronym(const char* acronym) {
  const std::size_t length = std::strlen(acronym);
  if (length == 0 || length >= kBroadcasterAcronymSize || IsCommentMark(acronym[0])) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (IsSpace(acronym[i])) return false;
  }
  return true;
}

// The writer's line format, built from its pattern with the acronym's field width: "%-8s %hu
// %hu\n".
std::string WriterLineFormat() {
  char format[32];
  // "%%" comes out as a single percent sign and "%hd" as -8, giving "%-8s"; the negative width
  // pads the acronym on the right.
  std::snprintf(format, sizeof format, "%%%hds %%hu  %%hu\n", static_cast<short>(-8));
  return format;
}

std::string WriterLine(const char* acronym, std::uint16_t channel, std::uint16_t broadcasterId) {
  // A checked acronym fills 8 columns and each number at most 5 digits, so a line has at most 22
  // characters.
  char line[64];
  std::snprintf(line, sizeof line, WriterLineFormat().c_str(), acronym, channel, broadcasterId);
  return line;
}

// Whether the file holds a last line without its newline, which an appended line would join.
bool EndsInsideALine(const std::string& path) {
  std::ifstream file(platform::ResolvePath(path), std::ios::binary | std::ios::ate);
  // An absent or empty file has no unfinished line; the size test also keeps the seek below from
  // going before the start.
  if (!file || file.tellg() <= 0) return false;
  file.seekg(-1, std::ios::end);
  return file.get() != '\n';
}

}  // namespace

std::string BroadcasterTablePath(std::string_view installDirectory) {
  if (installDirectory.empty()) return kBroadcasterTableName;
  std::string path(installDirectory);
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path + kBroadcasterTableName;
}

bool ParseBroadcasterLine(const char* line, BroadcasterEntry* entry) {
  // Only the very first character marks a comment: after leading blanks, '#' is read as part of
  // the acronym.
  if (IsCommentMark(line[0])) return false;
  const char* p = SkipSpace(line);
  const char* word = p;
  while (*p != '\0' && !IsSpace(*p)) ++p;
  const std::size_t length = static_cast<std::size_t>(p - word);
  if (length == 0 || length >= kBroadcasterAcronymSize) return false;
  // Starts zeroed, so the copied acronym of at most 7 characters is always terminated. The
  // caller's entry is assigned only once all three fields are good.
  BroadcasterEntry parsed{};
  std::memcpy(parsed.acronym, word, length);
  if (!ParseField(&p, &parsed.channel) || !ParseField(&p, &parsed.broadcasterId)) return false;
  *entry = parsed;
  return true;
}

BroadcasterEntry* ReadBroadcasterTable(unsigned long* count, std::string_view installDirectory) {
  *count = 0;
  platform::TextFile file;
  if (!file.Open(BroadcasterTablePath(installDirectory), platform::TextFile::Mode::kRead)) {
    return nullptr;
  }
  BroadcasterEntry* table = nullptr;
  unsigned long n = 0;
  unsigned long capacity = 0;
  char line[kLinePieceSize];
  while (!file.AtEnd()) {
    std::memset(line, 0, sizeof line);
    if (file.GetLine(line, sizeof line) == nullptr) continue;
    BroadcasterEntry entry;
    if (!ParseBroadcasterLine(line, &entry)) continue;
    if (n == capacity) {
      // Capacity goes 8, 16, 32 and so on.
      const unsigned long grown = capacity == 0 ? 8 : capacity * 2;
      void* larger = std::realloc(table, grown * sizeof(BroadcasterEntry));
      if (larger == nullptr) {
        // A failed realloc leaves the old block allocated, so it must be freed here; the count is
        // still 0.
        std::free(table);
        return nullptr;
      }
      table = static_cast<BroadcasterEntry*>(larger);
      capacity = grown;
    }
    table[n++] = entry;
  }
  // Nothing was allocated if no line was accepted, so there is nothing to free.
  if (n == 0) return nullptr;
  *count = n;
  return table;
}

bool AppendBroadcasterEntry(const char* acronym, std::uint16_t channel, std::uint16_t broadcasterId,
                            std::string_view installDirectory) {
  if (acronym == nullptr || !IsWritableAcronym(acronym)) return false;
  const std::string path = BroadcasterTablePath(installDirectory);
  const bool ends_inside_a_line = EndsInsideALine(path);
  platform::TextFile file;
  if (!file.Open(path, platform::TextFile::Mode::kAppend)) return false;
  const bool written = (!ends_inside_a_line || file.Write("\n")) &&
                       file.Write(WriterLine(acronym, channel, broadcasterId));
  // Close comes first in the condition so that it runs even after a failed write, and its own
  // failure counts too.
  return file.Close() && written;
}

BroadcasterTableWrite WriteBroadcasterTable(const BroadcasterEntry* entries, unsigned long count,
                                            std::string_view installDirectory) {
  const std::string path = BroadcasterTablePath(installDirectory);
  const std::string beside = path + ".new";
  platform::TextFile file;
  if (!file.Open(beside, platform::TextFile::Mode::kWrite))
    return BroadcasterTableWrite::kNotWritten;
  bool written = true;
  // Stops at the first entry that fails. A count of 0 writes an empty file, which still replaces
  // the table.
  for (unsigned long i = 0; i < count && written; ++i) {
    written =
        IsWritableAcronym(entries[i].acronym) &&
        file.Write(WriterLine(entries[i].acronym, entries[i].channel, entries[i].broadcasterId));
  }
  written = file.Close() && written;
  BroadcasterTableWrite result = BroadcasterTableWrite::kWritten;
  if (!written) {
    result = BroadcasterTableWrite::kNotWritten;
  } else if (!win::MoveFileExA(beside.c_str(), path.c_str(),
                               win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_WRITE_THROUGH)) {
    result = BroadcasterTableWrite::kNotReplaced;
  }
  // Either failure removes the partial or unused new file.
  if (result != BroadcasterTableWrite::kWritten) win::DeleteFileA(beside.c_str());
  return result;
}

void FreeBroadcasterTable(BroadcasterEntry* table) {
  // The array comes from realloc, so it must be released with free, not delete.
  std::free(table);
}
