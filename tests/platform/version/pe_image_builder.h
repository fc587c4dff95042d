// Small Windows PE files with a version resource, written byte by byte for the version tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lvtest {

// One node of a VS_VERSIONINFO tree: a key, a value (UTF-16 text or binary) and children.
struct VersionNode {
  std::u16string key;
  std::string binary_value;  // used when text_value is empty and is_text is false
  std::u16string text_value;
  bool is_text = false;
  std::vector<VersionNode> children;
};

// The bytes of a node and its children, with lengths and 4-byte padding as Windows lays them out.
std::string EncodeVersionNode(const VersionNode& node);

// A VS_VERSIONINFO tree with the fixed file information, one string table 040904B0 holding
// `strings`, and the translation 0x0409/1200.
VersionNode StandardVersionInfo(
    const std::vector<std::pair<std::u16string, std::u16string>>& strings);

enum class PeKind { kPe32, kPe32Plus };

// A PE image whose only section holds a resource directory with `version_block` as RT_VERSION 1,
// language 0x0409; an empty block gives an image without resources.
std::string BuildPeImage(const std::string& version_block, PeKind kind);

}  // namespace lvtest
