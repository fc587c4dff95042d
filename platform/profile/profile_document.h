// The text of a profile (.ini) file, read and edited by the Windows rules:
// - "[name]" starts a section; blanks around the name and around keys and values do not count.
// - "key=value" lines hold the entries; a value in matching single or double quotes loses them.
// - Lines whose first non-blank character is ';' are comments; lines before the first section and
//   lines without '=' hold no entry.
// - Section and key names compare without regard to ASCII case; the first section of a name and the
//   first key of a name within it are the ones that count.
// - Lines end in CR LF or a bare LF. Edits touch only the lines they change: every other byte of
// the
//   file stays as it was, and new lines end in CR LF.
// Parsing never fails: any bytes are a profile, possibly one without entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ProfileDocument {
 public:
  explicit ProfileDocument(std::string_view text);

  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  bool HasSection(std::string_view section) const;
  // Names as written in the file, each once, in file order.
  std::vector<std::string> SectionNames() const;
  std::vector<std::string> KeyNames(std::string_view section) const;

  // Whether a name or value can be written without changing the file's structure: no line breaks,
  // no ']' in a section name, no '=' in a key, and names not empty.
  static bool IsWritableSection(std::string_view section);
  static bool IsWritableKey(std::string_view key);
  static bool IsWritableValue(std::string_view value);

  // Sets the first matching key, adds the key at the end of the section's entries, or adds the
  // section at the end of the file. The arguments must be writable (see above).
  void SetValue(std::string_view section, std::string_view key, std::string_view value);
  // Removes the key's line; true when there was one.
  bool DeleteKey(std::string_view section, std::string_view key);
  // Removes the first section of that name with all its lines; true when there was one.
  bool DeleteSection(std::string_view section);

  std::string Text() const;

 private:
  struct Line {
    std::string text;      // without its line ending
    std::string line_end;  // "\r\n", "\n" or "" (the last line of a file without a final break)
  };
  enum class Kind { kOther, kSection, kEntry };
  struct Parsed {
    Kind kind = Kind::kOther;
    std::string name;   // section or key name
    std::string value;  // entry value
  };

  static Parsed Parse(const std::string& text);
  // Index of the first section header with this name, or npos.
  std::size_t FindSection(std::string_view section) const;
  // One past the section's last line: the next header or the end.
  std::size_t SectionEnd(std::size_t header) const;
  std::size_t FindKey(std::size_t header, std::string_view key) const;
  void EnsureFinalLineEnd();

  std::string byte_order_mark_;
  std::vector<Line> lines_;
};

// Windows' reading of a number in a profile: leading blanks and control characters, an optional
// sign, then decimal digits up to the first other character ("0x1F" is 0, as on Windows); no digits
// give 0. Wraps like a 32-bit integer, so "-1" is 0xFFFFFFFF.
unsigned ParseProfileInteger(std::string_view text);

}  // namespace platform
