// The version resource of a Windows PE file (an .exe or .dll), and the values in it.
//
// ExtractVersionResource finds the RT_VERSION resource in a PE32 or PE32+ image: the first name and
// the first language of that type, as Windows' version calls take it. FindVersionValue walks a
// VS_VERSIONINFO block by a path of keys separated by '\' ("\" the fixed file information,
// "\VarFileInfo\Translation", "\StringFileInfo\040904B0\ProductVersion"); keys compare without
// regard to ASCII case. Both treat their input as outside input: every offset and length is checked
// against the bytes there are, and a damaged file or block is a failure, never a read beyond it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace platform {

// The VS_VERSIONINFO block's bytes, or nullopt with ERROR_BAD_EXE_FORMAT (no PE image) or
// ERROR_RESOURCE_TYPE_NOT_FOUND (no version resource, or one that points outside the file).
std::optional<std::string> ExtractVersionResource(std::string_view image, win::DWORD* error);

struct VersionValue {
  std::size_t offset;  // of the value's bytes within the block
  std::size_t size;    // in bytes, cut to the node that holds it
  bool text;           // a UTF-16 string (wType 1) rather than binary data
};

// The value at `sub_block`, or nullopt when there is none or the block is damaged on the way.
std::optional<VersionValue> FindVersionValue(std::string_view block, std::string_view sub_block);

// The length of the block as its root node states it, when the block is at least that long.
std::optional<std::size_t> VersionBlockLength(std::string_view block);

}  // namespace platform
