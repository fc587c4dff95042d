// Feeds arbitrary bytes to the broadcaster table reader as the file's content, and checks what it
// gives: every entry has an acronym of 1 to 7 characters without white space, and every entry
// written back (where the writer takes it) in the writer's format reads back as itself.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scan/table/broadcaster_table.h"

namespace {

// Never destroyed, so that the exit handler that removes the directory can still name it.
const std::string& FuzzDirectory() {
  static const std::string* const directory = [] {
    auto* dir = new std::string(std::filesystem::temp_directory_path().string() +
                                "/lv-brdcstr-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(*dir + "/CONFIG");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(FuzzDirectory(), ignored);
    });
    return dir;
  }();
  return *directory;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = FuzzDirectory();
  const std::string file = dir + "/CONFIG/brdcstr.cfg";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  unsigned long count = 0;
  BroadcasterEntry* table = ReadBroadcasterTable(&count, dir);
  Check((table == nullptr) == (count == 0));
  for (unsigned long i = 0; i < count; ++i) {
    const std::size_t length = strnlen(table[i].acronym, sizeof table[i].acronym);
    Check(length >= 1 && length < sizeof table[i].acronym);
    for (std::size_t c = 0; c < length; ++c)
      Check(std::strchr(" \t\n\v\f\r", table[i].acronym[c]) == nullptr);
  }
  // A few entries written back must read back unchanged; an indented acronym that starts with a
  // comment mark is refused by the writer, whose line would be a comment.
  std::filesystem::remove(file);
  std::vector<const BroadcasterEntry*> written;
  for (unsigned long i = 0; i < count && written.size() < 4; ++i) {
    const bool writable = table[i].acronym[0] != '#' && table[i].acronym[0] != ';';
    Check(AppendBroadcasterEntry(table[i].acronym, table[i].channel, table[i].broadcasterId, dir) ==
          writable);
    if (writable) written.push_back(&table[i]);
  }
  unsigned long again_count = 0;
  BroadcasterEntry* again = ReadBroadcasterTable(&again_count, dir);
  Check(again_count == written.size());
  for (unsigned long i = 0; i < again_count; ++i) {
    Check(std::strcmp(again[i].acronym, written[i]->acronym) == 0);
    Check(again[i].channel == written[i]->channel &&
          again[i].broadcasterId == written[i]->broadcasterId);
  }
  FreeBroadcasterTable(again);
  FreeBroadcasterTable(table);
  return 0;
}
