// PE files and their version blocks are outside input: any bytes, read as an image or as a block,
// must give a value inside them or nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/version/version_resource.h"

namespace {

void QueryAll(std::string_view block) {
  static const char* const kSubBlocks[] = {"\\",
                                           "\\VarFileInfo\\Translation",
                                           "\\StringFileInfo\\040904B0\\ProductVersion",
                                           "\\StringFileInfo\\040904b0\\FileVersion",
                                           "StringFileInfo",
                                           "\\\\x\\\\"};
  for (const char* sub_block : kSubBlocks) {
    std::optional<platform::VersionValue> value = platform::FindVersionValue(block, sub_block);
    if (value && (value->offset > block.size() || value->size > block.size() - value->offset)) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  win::DWORD error = 0;
  if (std::optional<std::string> block = platform::ExtractVersionResource(input, &error)) {
    QueryAll(*block);
  }
  QueryAll(input);
  return 0;
}
