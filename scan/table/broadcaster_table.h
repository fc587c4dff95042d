// The broadcaster table file "CONFIG\brdcstr.cfg" below the receiver's installation directory: one
// broadcaster per line, the first line the one the receiver uses. The receiver writes it at the end
// of a scan; the controller reads it, and rebuilds it with the chosen broadcaster first.
//
// Line format: three fields separated by white space (acronym, channel, broadcaster id), the rest
// of the line ignored; a line whose first character is '#' or ';' is a comment. A line is read in
// pieces of at most 254 characters. Lines that do not give the three fields are skipped silently,
// and so are lines whose acronym is longer than 7 characters or whose numbers are not unsigned
// decimals of 0 to 65535: such a line names no broadcaster the receiver could have written, and
// cutting it would make it name another one.
//
// Where the file is: with an installation directory given, the file below it is opened by its
// absolute path, so that no caller has to switch the process-wide current directory (the
// notification thread and the user-interface thread would otherwise race on it). With none, the
// relative name "CONFIG\brdcstr.cfg" is resolved against the current directory. Both name the same
// file, as file names are case-insensitive.
//
// No lock is taken on the file: the receiver may hold it open while it is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr std::size_t kBroadcasterAcronymSize = 8;  // 7 characters and the zero
constexpr const char* kBroadcasterTableName = "CONFIG\\brdcstr.cfg";

struct BroadcasterEntry {
  char acronym[kBroadcasterAcronymSize];
  std::uint16_t channel;
  std::uint16_t broadcasterId;
};

// The file's path: `installDirectory` + "\CONFIG\brdcstr.cfg", or the relative name when the
// directory is empty. A directory that already ends with a separator gets no second one.
std::string BroadcasterTablePath(std::string_view installDirectory);

// Every accepted line in file order, as one array the caller releases with FreeBroadcasterTable,
// and its count. None (nullptr, count 0) when the file cannot be opened or no line is accepted, or
// when memory for the array runs out.
BroadcasterEntry* ReadBroadcasterTable(unsigned long* count,
                                       std::string_view installDirectory = {});

// Appends one line in the writer's format ("%-8s %hu  %hu\n", CR LF in the file), creating the file
// when it is absent. A file whose last line has no newline gets one first, so that the new line
// does not join it and vanish from the next read. False when the file cannot be opened for
// appending, when the line could not be written, or when the acronym would not read back (empty,
// longer than 7 characters, holding white space, or starting with '#' or ';', which would make the
// line a comment): nothing is written then.
bool AppendBroadcasterEntry(const char* acronym, std::uint16_t channel, std::uint16_t broadcasterId,
                            std::string_view installDirectory = {});

// How a whole new table fared.
enum class BroadcasterTableWrite {
  kWritten,      // the new table is in place
  kNotWritten,   // the new lines could not be written beside the table: the table is untouched
  kNotReplaced,  // the table could not be replaced (read-only, say): it is untouched
};

// Replaces the table with `count` entries in the writer's format, in one step: the lines go into a
// file beside it ("brdcstr.cfg.new"), which is flushed to the disk and then takes the table's place
// by a rename. A failure, a crash or a full disk on the way therefore leaves the old table whole;
// the receiver never meets a table that has lost broadcasters. An entry whose acronym would not
// read back counts as a failed write.
BroadcasterTableWrite WriteBroadcasterTable(const BroadcasterEntry* entries, unsigned long count,
                                            std::string_view installDirectory);

// Releases an array from ReadBroadcasterTable; nullptr does nothing.
void FreeBroadcasterTable(BroadcasterEntry* table);

// Reads one line (or piece of a line) as the reader does; false when it names no broadcaster. For
// the reader's own use and its fuzzer.
bool ParseBroadcasterLine(const char* line, BroadcasterEntry* entry);
