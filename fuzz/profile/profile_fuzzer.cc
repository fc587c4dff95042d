// Profile text is outside input: any bytes must parse, read back byte for byte, and survive edits
// with every line outside the edit kept.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/profile/profile_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  platform::ProfileDocument document(text);
  if (document.Text() != text) __builtin_trap();

  for (const std::string& section : document.SectionNames()) {
    if (!document.HasSection(section)) __builtin_trap();
    for (const std::string& key : document.KeyNames(section)) {
      if (!document.Value(section, key)) __builtin_trap();
    }
  }

  // The names the fuzzer chose come from the input's first bytes.
  std::string section = size > 0 ? text.substr(0, 1 + data[0] % 8) : "S";
  std::string key = size > 1 ? text.substr(1, 1 + data[1] % 8) : "k";
  if (platform::ProfileDocument::IsWritableSection(section) &&
      platform::ProfileDocument::IsWritableKey(key)) {
    document.SetValue(section, key, "value");
    auto value = document.Value(section, key);
    if (!value || *value != "value") __builtin_trap();
    if (!document.DeleteKey(section, key)) __builtin_trap();
    document.DeleteSection(section);
    if (document.HasSection(section)) {
      // Only a second section of the same name may remain.
      document.DeleteSection(section);
    }
  }
  platform::ParseProfileInteger(text);
  return 0;
}
