/*
 * Keeps a profile as a list of lines, each with its own line ending, and edits that list. The
 * constructor splits the bytes, Parse decides what one line means whenever it is asked, and Text
 * joins the lines again, so an unedited document gives back its exact bytes. Lookups and edits
 * both go through FindSection and then FindKey, which return indexes into the list; such an index
 * holds only until a line is inserted or erased.
 */
#include "platform/profile/profile_document.h"

#include <cstdint>

namespace platform {
namespace {

// Must be tested for before use as an index: kNone + 1 wraps to 0, so SectionEnd(kNone) would scan
// from the first line.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// The result points into the caller's characters and must not outlive them.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Done by hand so that the locale plays no part; bytes outside A to Z compare exactly.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

ProfileDocument::ProfileDocument(std::string_view text) {
  // A byte-order mark in front of the first line is no part of it.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    byte_order_mark_ = kByteOrderMark;
    text.remove_prefix(kByteOrderMark.size());
  }
  std::size_t pos = 0;
  // "a=1" CR LF "b=2" becomes two lines, the second with an empty ending. Text that ends in a line
  // break gets no extra empty line after it.
  while (pos < text.size()) {
    std::size_t newline = text.find('\n', pos);
    Line line;
    if (newline == std::string_view::npos) {
      line.text = std::string(text.substr(pos));
      pos = text.size();
    } else {
      std::size_t end = newline;
      // Without end > pos, a file that begins with LF would read before its first character. A CR
      // that is not directly before an LF stays in the line's text.
      if (end > pos && text[end - 1] == '\r') {
        --end;
        line.line_end = "\r\n";
      } else {
        line.line_end = "\n";
      }
      line.text = std::string(text.substr(pos, end - pos));
      pos = newline + 1;
    }
    lines_.push_back(std::move(line));
  }
}

ProfileDocument::Parsed ProfileDocument::Parse(const std::string& text) {
  Parsed parsed;
  std::string_view line = Trim(text);
  if (line.empty() || line.front() == ';') return parsed;
  // Tested before '=', so "[a=b]" is a section and not an entry.
  if (line.front() == '[') {
    std::string_view name = line.substr(1);
    std::size_t close = name.find(']');
    // Text after the ']' is ignored, and a header without one takes the rest of the line: "[a] x"
    // and "[a" both name the section "a".
    if (close != std::string_view::npos) name = name.substr(0, close);
    parsed.kind = Kind::kSection;
    parsed.name = std::string(Trim(name));
    return parsed;
  }
  // The first '=' splits the line, so "a=b=c" is key "a" with value "b=c".
  std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return parsed;
  parsed.kind = Kind::kEntry;
  parsed.name = std::string(Trim(line.substr(0, equals)));
  std::string_view value = Trim(line.substr(equals + 1));
  // The size test keeps a lone quote from serving as both ends of a pair. Only one pair goes, and
  // blanks inside it stay.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  parsed.value = std::string(value);
  return parsed;
}

// Expects a trimmed name, because Parse trims the names it is compared with.
std::size_t ProfileDocument::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    Parsed parsed = Parse(lines_[i].text);
    if (parsed.kind == Kind::kSection && SameName(parsed.name, section)) return i;
  }
  return kNone;
}

std::size_t ProfileDocument::SectionEnd(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < lines_.size() && Parse(lines_[i].text).kind != Kind::kSection) ++i;
  return i;
}

std::size_t ProfileDocument::FindKey(std::size_t header, std::string_view key) const {
  std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    Parsed parsed = Parse(lines_[i].text);
    if (parsed.kind == Kind::kEntry && SameName(parsed.name, key)) return i;
  }
  return kNone;
}

// "key=" gives an empty string and a missing key gives nullopt; GetPrivateProfileStringA uses its
// default only for the latter.
std::optional<std::string> ProfileDocument::Value(std::string_view section,
                                                  std::string_view key) const {
  std::size_t header = FindSection(Trim(section));
  if (header == kNone) return std::nullopt;
  std::size_t line = FindKey(header, Trim(key));
  if (line == kNone) return std::nullopt;
  return Parse(lines_[line].text).value;
}

bool ProfileDocument::HasSection(std::string_view section) const {
  return FindSection(Trim(section)) != kNone;
}

std::vector<std::string> ProfileDocument::SectionNames() const {
  std::vector<std::string> names;
  for (const Line& line : lines_) {
    Parsed parsed = Parse(line.text);
    if (parsed.kind != Kind::kSection) continue;
    bool seen = false;
    // The first spelling wins: "[Main]" followed by "[MAIN]" lists only "Main".
    for (const std::string& name : names) seen = seen || SameName(name, parsed.name);
    if (!seen) names.push_back(parsed.name);
  }
  return names;
}

std::vector<std::string> ProfileDocument::KeyNames(std::string_view section) const {
  std::vector<std::string> names;
  std::size_t header = FindSection(Trim(section));
  // A missing section and one without entries both give an empty list.
  if (header == kNone) return names;
  std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    Parsed parsed = Parse(lines_[i].text);
    if (parsed.kind != Kind::kEntry) continue;
    bool seen = false;
    for (const std::string& name : names) seen = seen || SameName(name, parsed.name);
    if (!seen) names.push_back(parsed.name);
  }
  return names;
}

bool ProfileDocument::IsWritableSection(std::string_view section) {
  return !Trim(section).empty() && !HasLineBreak(section) &&
         section.find(']') == std::string_view::npos;
}

// A leading '[' or ';' would make Parse read the written line as a header or a comment. Line
// breaks are sought in the untrimmed key, since Trim does not remove them.
bool ProfileDocument::IsWritableKey(std::string_view key) {
  std::string_view name = Trim(key);
  return !name.empty() && !HasLineBreak(key) && key.find('=') == std::string_view::npos &&
         name.front() != '[' && name.front() != ';';
}

// Quotes and outer blanks are allowed and written as given, but Value strips them when reading.
bool ProfileDocument::IsWritableValue(std::string_view value) {
  return !HasLineBreak(value);
}

// Without this, a line added after an unfinished "b=2" would join it, as in "b=2[new]".
void ProfileDocument::EnsureFinalLineEnd() {
  if (!lines_.empty() && lines_.back().line_end.empty()) lines_.back().line_end = "\r\n";
}

void ProfileDocument::SetValue(std::string_view section, std::string_view key,
                               std::string_view value) {
  std::string_view section_name = Trim(section);
  std::string_view key_name = Trim(key);
  std::string entry = std::string(key_name) + "=" + std::string(value);
  std::size_t header = FindSection(section_name);
  if (header == kNone) {
    EnsureFinalLineEnd();
    lines_.push_back({"[" + std::string(section_name) + "]", "\r\n"});
    lines_.push_back({entry, "\r\n"});
    return;
  }
  std::size_t existing = FindKey(header, key_name);
  // Only the text is rebuilt and the line ending stays. Blanks around the name and '=' go: "Key =
  // 1" set to 2 becomes "Key=2".
  if (existing != kNone) {
    // The key keeps the spelling the file gave it.
    lines_[existing].text = Parse(lines_[existing].text).name + "=" + std::string(value);
    return;
  }
  // After the section's last entry, so that blank lines and comments that close the section stay
  // where they are.
  std::size_t end = SectionEnd(header);
  // Starts just below the header, where a section without entries gets its first. With the header
  // at 0, entries at 1 and 2 and a blank line at 3, insert_at ends as 3.
  std::size_t insert_at = header + 1;
  for (std::size_t i = header + 1; i < end; ++i) {
    if (Parse(lines_[i].text).kind == Kind::kEntry) insert_at = i + 1;
  }
  // Only the document's last line can lack an ending, so inserting anywhere earlier needs no
  // repair.
  if (insert_at == lines_.size()) EnsureFinalLineEnd();
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert_at), Line{entry, "\r\n"});
}

bool ProfileDocument::DeleteKey(std::string_view section, std::string_view key) {
  std::size_t header = FindSection(Trim(section));
  if (header == kNone) return false;
  std::size_t line = FindKey(header, Trim(key));
  if (line == kNone) return false;
  // Only the first match goes; a later duplicate in the section then becomes the one that Value
  // finds.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(line));
  return true;
}

bool ProfileDocument::DeleteSection(std::string_view section) {
  std::size_t header = FindSection(Trim(section));
  if (header == kNone) return false;
  std::size_t end = SectionEnd(header);
  // Comments and blank lines up to the next header go too, and a later section of the same name
  // becomes the one found.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
               lines_.begin() + static_cast<std::ptrdiff_t>(end));
  return true;
}

std::string ProfileDocument::Text() const {
  std::string text = byte_order_mark_;
  for (const Line& line : lines_) {
    text += line.text;
    text += line.line_end;
  }
  return text;
}

unsigned ParseProfileInteger(std::string_view text) {
  // The cast to unsigned char in the loop keeps bytes above 0x7F from counting as blanks where
  // char is signed.
  std::size_t pos = 0;
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= ' ') ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    negative = text[pos] == '-';
    ++pos;
  }
  // Unsigned, so overflow wraps by definition: "4294967296" gives 0. For "-42x" the loop stops at
  // 'x' with 42, and the result is 4294967254.
  std::uint32_t result = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    result = result * 10 + static_cast<std::uint32_t>(text[pos] - '0');
  }
  return negative ? 0u - result : result;
}

}  // namespace platform
