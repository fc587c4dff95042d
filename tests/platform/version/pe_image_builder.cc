/*
 * Builds small PE images in memory for version tests, with a single .rsrc section that can hold
 * one version resource. StandardVersionInfo makes a tree of nodes, EncodeVersionNode turns such a
 * tree into the nested version block, and BuildPeImage wraps the block in resource directories and
 * headers. Numbers are written byte by byte in little-endian order at explicit offsets, so the
 * result does not depend on the host.
 */
#include "tests/platform/version/pe_image_builder.h"

namespace lvtest {
namespace {

// Grows the string with zeros when the offset lies past its end, and otherwise overwrites in
// place. Put16 at 14 on an empty string gives 16 bytes, the first 14 of them zero.
void Put16(std::string& out, std::size_t at, std::uint32_t value) {
  if (out.size() < at + 2) out.resize(at + 2, '\0');
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, std::size_t at, std::uint32_t value) {
  Put16(out, at, value & 0xFFFF);
  Put16(out, at + 2, value >> 16);
}

// Pads relative to the start of this string. That also holds inside a parent, because a child is
// appended at a multiple of four.
void Pad4(std::string& out) {
  while (out.size() % 4 != 0) out += '\0';
}

void AppendUtf16(std::string& out, const std::u16string& text) {
  for (char16_t unit : text) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  out += std::string(2, '\0');
}

VersionNode Named(const std::u16string& key) {
  VersionNode node;
  node.key = key;
  return node;
}

}  // namespace

// The six header bytes are reserved first and filled in last, as the length covers the children
// too. "Translation" with a four-byte value takes 6 + 24 bytes, padded to 32, plus 4: length 36,
// value length 4, type 0.
std::string EncodeVersionNode(const VersionNode& node) {
  std::string out(6, '\0');
  AppendUtf16(out, node.key);
  Pad4(out);
  std::uint32_t value_length = 0;
  if (node.is_text) {
    AppendUtf16(out, node.text_value);
    // A text value is counted in 16-bit units with its terminator, a binary one in bytes.
    value_length = static_cast<std::uint32_t>(node.text_value.size() + 1);
  } else {
    out += node.binary_value;
    value_length = static_cast<std::uint32_t>(node.binary_value.size());
  }
  for (const VersionNode& child : node.children) {
    Pad4(out);
    out += EncodeVersionNode(child);
  }
  Put16(out, 0, static_cast<std::uint32_t>(out.size()));
  Put16(out, 2, value_length);
  Put16(out, 4, node.is_text ? 1 : 0);
  return out;
}

VersionNode StandardVersionInfo(
    const std::vector<std::pair<std::u16string, std::u16string>>& strings) {
  std::string fixed;
  // The 13 fields make 52 bytes. Versions are stored high word first: 0x0004000A, 0x000008AE is
  // 4.10.0.2222.
  const std::uint32_t fields[13] = {0xFEEF04BD, 0x00010000, 0x0004000A, 0x000008AE, 0x0004000A,
                                    0x000008AE, 0x3F,       0,          0x40004,    1,
                                    0,          0,          0};
  for (std::uint32_t field : fields) Put32(fixed, fixed.size(), field);

  // The key spells language 0409 and code page 04B0 in hex, and has to agree with the Translation
  // pair below, where 1200 is 0x04B0.
  VersionNode table = Named(u"040904B0");
  for (const auto& [name, value] : strings) {
    VersionNode string = Named(name);
    string.is_text = true;
    string.text_value = value;
    table.children.push_back(string);
  }
  VersionNode string_info = Named(u"StringFileInfo");
  string_info.children.push_back(table);
  VersionNode translation = Named(u"Translation");
  Put16(translation.binary_value, 0, 0x0409);
  Put16(translation.binary_value, 2, 1200);
  VersionNode var_info = Named(u"VarFileInfo");
  var_info.children.push_back(translation);

  VersionNode root = Named(u"VS_VERSION_INFO");
  root.binary_value = fixed;
  root.children = {string_info, var_info};
  return root;
}

// The headers must end before raw_at. For PE32+ the section table starts at 0x58 + 240 = 0x148 and
// its one 40-byte entry ends at 0x170, below 0x200.
std::string BuildPeImage(const std::string& version_block, PeKind kind) {
  const bool plus = kind == PeKind::kPe32Plus;
  const std::uint32_t optional_size = plus ? 240 : 224;
  const std::uint32_t pe_at = 0x40;
  const std::uint32_t optional_at = pe_at + 24;
  const std::uint32_t sections_at = optional_at + optional_size;
  const std::uint32_t raw_at = 0x200;
  const std::uint32_t section_rva = 0x1000;

  std::string resources;
  if (!version_block.empty()) {
    // Three directory levels (type, name, language), each with one numbered entry, then the
    // data entry and the block.
    Put16(resources, 14, 1);
    Put32(resources, 16, 16);  // RT_VERSION
    // The high bit marks an offset to another directory, counted from the start of the resources;
    // 0x18 is the 16-byte header plus one 8-byte entry.
    Put32(resources, 20, 0x80000000u | 0x18);
    Put16(resources, 0x18 + 14, 1);
    Put32(resources, 0x18 + 16, 1);
    Put32(resources, 0x18 + 20, 0x80000000u | 0x30);
    Put16(resources, 0x30 + 14, 1);
    Put32(resources, 0x30 + 16, 0x0409);
    Put32(resources, 0x30 + 20, 0x48);
    // Unlike the directory offsets, the data entry holds an address relative to the image, here
    // 0x1058.
    Put32(resources, 0x48, section_rva + 0x58);
    Put32(resources, 0x48 + 4, static_cast<std::uint32_t>(version_block.size()));
    resources.resize(0x58, '\0');
    resources += version_block;
  } else {
    // Without a version block the section holds an empty directory, and the resource entry in the
    // optional header stays zero.
    resources.assign(16, '\0');
  }
  // Rounds up to a multiple of 512: 388 bytes become 512.
  const std::uint32_t raw_size = static_cast<std::uint32_t>((resources.size() + 0x1FF) & ~0x1FFu);

  std::string image(raw_at, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, pe_at);
  image.replace(pe_at, 4, std::string("PE\0\0", 4));
  Put16(image, pe_at + 4, plus ? 0x8664 : 0x14C);
  Put16(image, pe_at + 6, 1);  // one section
  Put16(image, pe_at + 20, optional_size);
  Put16(image, pe_at + 22, 0x0102);
  Put16(image, optional_at, plus ? 0x20B : 0x10B);
  const std::uint32_t directories_at = optional_at + (plus ? 112 : 96);
  Put32(image, optional_at + (plus ? 108 : 92), 16);
  if (!version_block.empty()) {
    Put32(image, directories_at + 16, section_rva);
    Put32(image, directories_at + 20, static_cast<std::uint32_t>(resources.size()));
  }
  image.replace(sections_at, 8, std::string(".rsrc\0\0\0", 8));
  Put32(image, sections_at + 8, static_cast<std::uint32_t>(resources.size()));
  Put32(image, sections_at + 12, section_rva);
  Put32(image, sections_at + 16, raw_size);
  Put32(image, sections_at + 20, raw_at);
  image.resize(raw_at);
  resources.resize(raw_size, '\0');
  image += resources;
  return image;
}

}  // namespace lvtest
