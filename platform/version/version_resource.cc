/*
 * Finds the version resource in a PE image held in memory and looks up values in the block taken
 * from it. ExtractVersionResource has PeImage parse the headers, descends the resource directory
 * by type, name and language, and returns its own copy of the block. FindVersionValue needs only
 * such a block: it follows a backslash-separated path through nested nodes and answers with an
 * offset and size, not a pointer. Numbers are read through Read16 and Read32, which give nullopt
 * past the end, so truncated input ends in a failed lookup.
 */
#include "platform/version/version_resource.h"

#include <vector>

namespace platform {
namespace {

// Little-endian, built byte by byte, so the offset needs no alignment. Testing offset against the
// size first keeps the subtraction from wrapping: with 10 bytes and offset 9, one byte is left and
// the result is nullopt.
std::optional<std::uint16_t> Read16(std::string_view bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 2) return std::nullopt;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

std::optional<std::uint32_t> Read32(std::string_view bytes, std::size_t offset) {
  std::optional<std::uint16_t> low = Read16(bytes, offset);
  // Without this guard an offset near SIZE_MAX would wrap and read the high half from the start of
  // the data.
  std::optional<std::uint16_t> high =
      offset <= SIZE_MAX - 2 ? Read16(bytes, offset + 2) : std::nullopt;
  if (!low || !high) return std::nullopt;
  return static_cast<std::uint32_t>(*low) | static_cast<std::uint32_t>(*high) << 16;
}

// The part of a section header that At needs to turn an RVA into a file offset. Parse fills it by
// position, so the field order matters.
struct Section {
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
};

// Holds a view, not a copy: the image must outlive this object and the views At returns. Parse
// must succeed before the other methods mean anything.
class PeImage {
 public:
  explicit PeImage(std::string_view image) : image_(image) {}

  // An image without a resource directory still parses; its resource RVA and size stay 0, which
  // lets the caller tell "no resource" from "not a PE file".
  bool Parse() {
    if (image_.substr(0, 2) != "MZ") return false;
    std::optional<std::uint32_t> pe_offset = Read32(image_, 0x3C);
    // substr throws when its start is past the end, so the offset is clamped; the empty piece then
    // fails the comparison. The explicit length 4 keeps the two NULs in the signature.
    if (!pe_offset || image_.substr(std::min<std::size_t>(*pe_offset, image_.size()), 4) !=
                          std::string_view("PE\0\0", 4)) {
      return false;
    }
    std::size_t coff = *pe_offset + 4;
    std::optional<std::uint16_t> section_count = Read16(image_, coff + 2);
    std::optional<std::uint16_t> optional_size = Read16(image_, coff + 16);
    std::size_t optional_header = coff + 20;
    std::optional<std::uint16_t> magic = Read16(image_, optional_header);
    if (!section_count || !optional_size || !magic) return false;
    std::size_t directory_count_at;
    std::size_t directories_at;
    // PE32 and PE32+ headers differ in layout: the directory count and table sit 16 bytes later in
    // PE32+.
    if (*magic == 0x10B) {
      directory_count_at = 92;
      directories_at = 96;
    } else if (*magic == 0x20B) {
      directory_count_at = 108;
      directories_at = 112;
    } else {
      return false;
    }
    std::optional<std::uint32_t> directory_count =
        Read32(image_, optional_header + directory_count_at);
    constexpr std::uint32_t kResourceDirectory = 2;
    // The entry must be both counted and inside the optional header. For PE32 that takes 96 + 8 *
    // 3 = 120 bytes, with the entry itself at 96 + 16 = 112.
    if (directory_count && *directory_count > kResourceDirectory &&
        directories_at + 8 * (kResourceDirectory + 1) <= *optional_size) {
      std::size_t entry = optional_header + directories_at + 8 * kResourceDirectory;
      resource_rva_ = Read32(image_, entry).value_or(0);
      resource_size_ = Read32(image_, entry + 4).value_or(0);
    }
    // The section table follows the optional header at its stated size, which may differ from the
    // usual one. Each header is 40 bytes.
    std::size_t table = optional_header + *optional_size;
    for (std::uint16_t i = 0; i < *section_count; ++i) {
      std::size_t at = table + 40u * i;
      std::optional<std::uint32_t> virtual_size = Read32(image_, at + 8);
      std::optional<std::uint32_t> virtual_address = Read32(image_, at + 12);
      std::optional<std::uint32_t> raw_size = Read32(image_, at + 16);
      std::optional<std::uint32_t> raw_offset = Read32(image_, at + 20);
      if (!virtual_size || !virtual_address || !raw_size || !raw_offset) return false;
      sections_.push_back({*virtual_address, *virtual_size, *raw_size, *raw_offset});
    }
    return true;
  }

  // The file bytes at an RVA, at most `size` of them, all inside one section's raw data.
  std::optional<std::string_view> At(std::uint32_t rva, std::uint32_t size) const {
    for (const Section& s : sections_) {
      // Either size may be the larger: raw data is padded in the file, while a virtual tail may
      // have no file bytes. An RVA in that tail matches here but fails the raw size test below.
      std::uint64_t extent = std::max(s.virtual_size, s.raw_size);
      if (rva < s.virtual_address || rva - s.virtual_address >= extent) continue;
      std::uint64_t within = rva - s.virtual_address;
      // The sums are 64-bit, so they cannot wrap. With a section at 0x1000 and raw size 0x200, RVA
      // 0x11F0 and size 0x20 give 0x1F0 + 0x20 = 0x210, which is refused.
      if (within + size > s.raw_size) return std::nullopt;
      std::uint64_t offset = static_cast<std::uint64_t>(s.raw_offset) + within;
      if (offset + size > image_.size()) return std::nullopt;
      return image_.substr(static_cast<std::size_t>(offset), size);
    }
    return std::nullopt;
  }

  std::uint32_t resource_rva() const { return resource_rva_; }
  std::uint32_t resource_size() const { return resource_size_; }

 private:
  std::string_view image_;
  std::uint32_t resource_rva_ = 0;
  std::uint32_t resource_size_ = 0;
  std::vector<Section> sections_;
};

// Set in an entry's offset field when it leads to another directory, clear when it leads to a data
// entry. It must be masked off before the offset is used.
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000u;
// Set when an entry is identified by a string, so its name field is no number to compare with an
// id.
constexpr std::uint32_t kNameFlag = 0x80000000u;

// The offset field of the entry for `id` (or the first entry when id is nullopt) of the resource
// directory at `offset` within the resource data.
std::optional<std::uint32_t> DirectoryEntry(std::string_view resources, std::uint32_t offset,
                                            std::optional<std::uint32_t> id) {
  std::optional<std::uint16_t> named = Read16(resources, std::size_t{offset} + 12);
  std::optional<std::uint16_t> numbered = Read16(resources, std::size_t{offset} + 14);
  if (!named || !numbered) return std::nullopt;
  // Named and numbered entries form one array behind the 16-byte directory header, 8 bytes each.
  std::size_t count = std::size_t{*named} + *numbered;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t entry = std::size_t{offset} + 16 + 8 * i;
    std::optional<std::uint32_t> name = Read32(resources, entry);
    std::optional<std::uint32_t> target = Read32(resources, entry + 4);
    if (!name || !target) return std::nullopt;
    if (!id || ((*name & kNameFlag) == 0 && *name == *id)) return target;
  }
  return std::nullopt;
}

// Keys of the version block are UTF-16; they compare with ASCII keys ignoring case.
bool KeyMatches(std::string_view block, std::size_t key_at, std::size_t key_units,
                std::string_view wanted) {
  if (key_units != wanted.size()) return false;
  for (std::size_t i = 0; i < key_units; ++i) {
    std::uint16_t unit = Read16(block, key_at + 2 * i).value_or(0);
    auto lower = [](std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    if (lower(unit) != lower(static_cast<unsigned char>(wanted[i]))) return false;
  }
  return true;
}

// Rounds up to a multiple of 4: 13 becomes 16, 16 stays. Padding is counted from the start of the
// block, so pass offsets from there.
std::size_t Align4(std::size_t offset) {
  return (offset + 3) & ~std::size_t{3};
}

// One node of the version tree. Its positions are offsets from the start of the block, not of the
// node.
struct Node {
  std::size_t start;
  std::size_t end;  // one past its last byte
  std::size_t key_at;
  std::size_t key_units;
  std::size_t value_at;
  std::size_t value_size;  // in bytes
  bool text;
  // Rounding up may put this past end; the child loop then finds no children.
  std::size_t children_at;
};

// The node at `start`, which must lie within [start, limit).
std::optional<Node> ReadNode(std::string_view block, std::size_t start, std::size_t limit) {
  std::optional<std::uint16_t> length = Read16(block, start);
  std::optional<std::uint16_t> value_length = Read16(block, start + 2);
  std::optional<std::uint16_t> type = Read16(block, start + 4);
  // Three 16-bit fields make up the 6-byte header. Refusing shorter lengths also guarantees that a
  // walk over siblings moves forward.
  if (!length || !value_length || !type || *length < 6 || start + *length > limit) {
    return std::nullopt;
  }
  Node node{};
  node.start = start;
  node.end = start + *length;
  node.key_at = start + 6;
  std::size_t pos = node.key_at;
  while (true) {
    // The key's terminating NUL must lie inside the node, or the scan would run into the next one.
    if (pos + 2 > node.end) return std::nullopt;
    if (Read16(block, pos).value_or(0) == 0) break;
    pos += 2;
  }
  node.key_units = (pos - node.key_at) / 2;
  node.text = *type == 1;
  // For a node at 0 with the key "ABC", the NUL is at 12 and the value starts at Align4(14) = 16.
  node.value_at = Align4(pos + 2);
  // Text values state their length in UTF-16 units, binary ones in bytes: 5 means 10 bytes of
  // text.
  std::size_t value_size = node.text ? std::size_t{*value_length} * 2 : *value_length;
  // Padding after the key may overshoot a node without a value; clamping keeps the subtraction
  // below from wrapping.
  if (node.value_at > node.end) node.value_at = node.end;
  node.value_size = std::min(value_size, node.end - node.value_at);
  node.children_at = Align4(node.value_at + node.value_size);
  return node;
}

}  // namespace

std::optional<std::string> ExtractVersionResource(std::string_view image, win::DWORD* error) {
  PeImage pe(image);
  if (!pe.Parse()) {
    if (error != nullptr) *error = win::ERROR_BAD_EXE_FORMAT;
    return std::nullopt;
  }
  // Set in advance, so each failure from here on reports a missing resource; success resets it at
  // the end.
  if (error != nullptr) *error = win::ERROR_RESOURCE_TYPE_NOT_FOUND;
  if (pe.resource_rva() == 0 || pe.resource_size() == 0) return std::nullopt;
  std::optional<std::string_view> resources = pe.At(pe.resource_rva(), pe.resource_size());
  if (!resources) return std::nullopt;
  constexpr std::uint32_t kRtVersion = 16;
  std::optional<std::uint32_t> by_type = DirectoryEntry(*resources, 0, kRtVersion);
  if (!by_type || (*by_type & kSubdirectoryFlag) == 0) return std::nullopt;
  // The first name, and below it the first language, is taken whatever its id.
  std::optional<std::uint32_t> by_name =
      DirectoryEntry(*resources, *by_type & ~kSubdirectoryFlag, std::nullopt);
  if (!by_name || (*by_name & kSubdirectoryFlag) == 0) return std::nullopt;
  std::optional<std::uint32_t> by_language =
      DirectoryEntry(*resources, *by_name & ~kSubdirectoryFlag, std::nullopt);
  if (!by_language || (*by_language & kSubdirectoryFlag) != 0) return std::nullopt;
  // A data entry holds an RVA, not an offset within the resource data, so the bytes are found
  // through At again.
  std::optional<std::uint32_t> data_rva = Read32(*resources, *by_language);
  std::optional<std::uint32_t> data_size = Read32(*resources, std::size_t{*by_language} + 4);
  if (!data_rva || !data_size) return std::nullopt;
  std::optional<std::string_view> data = pe.At(*data_rva, *data_size);
  if (!data || !VersionBlockLength(*data)) return std::nullopt;
  if (error != nullptr) *error = win::ERROR_SUCCESS;
  return std::string(data->substr(0, *VersionBlockLength(*data)));
}

// The first word of the block is its whole length, header included. A length beyond the bytes
// given is refused.
std::optional<std::size_t> VersionBlockLength(std::string_view block) {
  std::optional<std::uint16_t> length = Read16(block, 0);
  if (!length || *length < 6 || *length > block.size()) return std::nullopt;
  return *length;
}

// An empty path or one of backslashes alone yields the root's value. Repeated and trailing
// backslashes are skipped, and the root's own key is not checked.
std::optional<VersionValue> FindVersionValue(std::string_view block, std::string_view sub_block) {
  std::optional<std::size_t> length = VersionBlockLength(block);
  if (!length) return std::nullopt;
  std::optional<Node> node = ReadNode(block, 0, *length);
  if (!node) return std::nullopt;
  std::size_t pos = 0;
  while (pos < sub_block.size()) {
    while (pos < sub_block.size() && sub_block[pos] == '\\') ++pos;
    if (pos >= sub_block.size()) break;
    std::size_t end = sub_block.find('\\', pos);
    if (end == std::string_view::npos) end = sub_block.size();
    std::string_view key = sub_block.substr(pos, end - pos);
    pos = end;

    std::optional<Node> found;
    for (std::size_t child = node->children_at; child + 6 <= node->end;) {
      std::optional<Node> candidate = ReadNode(block, child, node->end);
      // A malformed child ends the whole lookup, since the start of its next sibling cannot be
      // known.
      if (!candidate) return std::nullopt;
      if (KeyMatches(block, candidate->key_at, candidate->key_units, key)) {
        found = candidate;
        break;
      }
      // Siblings start on 4-byte boundaries, and a node's length may leave out the padding: after
      // an end at 50 the next starts at 52.
      child = Align4(candidate->end);
    }
    if (!found) return std::nullopt;
    node = found;
  }
  // A node with an empty value still counts as found, with size 0.
  return VersionValue{node->value_at, node->value_size, node->text};
}

}  // namespace platform
