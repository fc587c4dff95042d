// Feeds arbitrary bytes to the .reg reader. Whatever it accepts must write out and read back to the
// same keys and values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/reg/reg_file.h"

namespace {

// Walks both key lists in step. Removal entries of the original are skipped, so keys A, removed B,
// C match a reread file holding just A and C, in that order.
bool SameContent(const lvreg::RegFile& original, const lvreg::RegFile& reread) {
  std::size_t next = 0;
  for (const lvreg::RegFileKey& key : original.keys) {
    if (key.remove) continue;
    if (next >= reread.keys.size()) return false;
    const lvreg::RegFileKey& other = reread.keys[next++];
    if (other.path != key.path) return false;
    std::size_t value_index = 0;
    for (const lvreg::RegFileValue& value : key.values) {
      if (value.remove) continue;
      if (value_index >= other.values.size()) return false;
      const lvreg::RegFileValue& read = other.values[value_index++];
      if (read.name != value.name || read.type != value.type || read.data != value.data) {
        return false;
      }
    }
    // Values left over on the reread side count as a difference too, not just missing or changed
    // ones.
    if (value_index != other.values.size()) return false;
  }
  return next == reread.keys.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  lvreg::RegFile file;
  // A true result means the text was refused, which is a valid outcome for arbitrary bytes. The
  // second parse below gets text made by FormatRegFile, so a refusal there traps.
  if (lvreg::ParseRegFile(text, file)) return 0;
  lvreg::RegFile reread;
  if (lvreg::ParseRegFile(lvreg::FormatRegFile(file.keys), reread)) __builtin_trap();
  if (!SameContent(file, reread)) __builtin_trap();
  return 0;
}
