/*
 * Turns .reg text into lists of keys and values, and such lists back into text. ParseRegFile
 * brings the raw bytes to one form with FileText, then a Parser splits them into lines and fills
 * the caller's RegFile, each value going to the key read last. Helpers give up by throwing Fault,
 * which the public functions catch and turn into an error result. FormatRegFile goes the other way
 * and picks for each value a form that reads back to the same bytes. For that, the UTF-8 and
 * UTF-16 helpers must stay exact inverses, including their treatment of stray bytes.
 */
#include "tools/reg/reg_file.h"

#include <cstdint>
#include <cstdio>

#include "platform/registry/registry.h"

namespace lvreg {
namespace {

constexpr std::string_view kVersion5Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view kVersion4Header = "REGEDIT4";
// Applies to one name within a path, not to the whole path, and is compared with a count of bytes,
// so a name with non-ASCII letters reaches it sooner.
constexpr std::size_t kMaxKeyName = 255;

// Lets a parse step give up with a message; ParseRegFile turns it into a RegFileError.
struct Fault {
  std::string message;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Code points of UTF-8 bytes; a byte outside valid UTF-8 becomes U+DC00 + byte.
std::vector<char32_t> DecodeUtf8(std::string_view bytes) {
  std::vector<char32_t> points;
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    unsigned char lead = byte(i);
    // The top bits of the lead byte give the sequence length: 110xxxxx starts two bytes, 1110xxxx
    // three and 11110xxx four. Length 0 marks a byte that cannot start a character, such as a lone
    // continuation byte.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    char32_t point = length == 1   ? lead
                     : length == 2 ? (lead & 0x1F)
                     : length == 3 ? (lead & 0x0F)
                                   : (lead & 0x07);
    bool valid = length != 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) valid = false;
      point = (point << 6) | (byte(i + k) & 0x3F);
    }
    // The smallest code point for each length, indexed by length. A spelling longer than needed,
    // such as C0 80 for zero, is refused: it would be written back as fewer bytes and so change
    // the data.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid &&
        (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))) {
      valid = false;
    }
    if (!valid) {
      // One byte is consumed and decoding resumes at the next, so a broken sequence does not
      // swallow its neighbours. ASCII bytes are valid alone, hence the result lies between U+DC80
      // and U+DCFF, the range that DecodeUtf16 turns back into bytes.
      points.push_back(0xDC00 + lead);
      ++i;
      continue;
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

// Writes each unit low byte first and adds no byte-order mark. The markers that DecodeUtf8 leaves
// for stray bytes are below 0x10000, so they go out unchanged as single units.
std::string EncodeUtf16(std::string_view bytes) {
  std::string out;
  auto unit = [&](char32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  for (char32_t point : DecodeUtf8(bytes)) {
    if (point >= 0x10000) {
      // For U+1F600 the remainder is 0xF600; its upper bits give D83D and its lower ten bits DE00,
      // written as the bytes 3D D8 00 DE.
      point -= 0x10000;
      unit(0xD800 + (point >> 10));
      unit(0xDC00 + (point & 0x3FF));
    } else {
      unit(point);
    }
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out.push_back(static_cast<char>(point));
  } else if (point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (point >> 6)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  }
}

// UTF-16LE to the registry's bytes (the inverse of EncodeUtf16).
std::string DecodeUtf16(std::string_view units) {
  if (units.size() % 2 != 0) throw Fault{"UTF-16 text with an odd number of bytes"};
  std::string out;
  auto unit_at = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(units[i]) |
                                 (static_cast<unsigned char>(units[i + 1]) << 8));
  };
  for (std::size_t i = 0; i < units.size(); i += 2) {
    char32_t unit = unit_at(i);
    // Pairs are joined before the stray-byte test below, because low halves from DC80 to DCFF also
    // occur in proper pairs. EncodeUtf16 writes a high half only as part of a pair, so its output
    // is never ambiguous here.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 2 < units.size()) {
      char32_t low = unit_at(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (unit >= 0xDC80 && unit <= 0xDCFF) {
      out.push_back(static_cast<char>(unit - 0xDC00));  // a byte that was not UTF-8
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) throw Fault{"UTF-16 text with an unpaired surrogate"};
    AppendUtf8(out, unit);
  }
  return out;
}

// A quoted string starting at s[0] == '"'; consumes it from s.
std::string ParseQuoted(std::string_view& s) {
  std::string out;
  std::size_t i = 1;
  while (true) {
    if (i >= s.size()) throw Fault{"missing closing quote"};
    char c = s[i++];
    if (c == '"') break;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i >= s.size()) throw Fault{"missing closing quote"};
    char escaped = s[i++];
    switch (escaped) {
      case '\\':
        out.push_back('\\');
        break;
      case '"':
        out.push_back('"');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      // Kept in data. ParseValueLine refuses it in names, which are later passed to the registry
      // as zero-terminated strings.
      case '0':
        out.push_back('\0');
        break;
      default:
        throw Fault{std::string("unknown escape \\") + escaped};
    }
  }
  // The index is already past the closing quote, so the caller goes on with what follows: the '='
  // after a name, or the tail that ExpectEnd checks after data.
  s.remove_prefix(i);
  return out;
}

// What may follow a complete value: blanks and a comment.
void ExpectEnd(std::string_view rest) {
  rest = TrimLeft(rest);
  if (!rest.empty() && rest.front() != ';') throw Fault{"unexpected text after the value"};
}

// Bytes are separated by commas, with blanks allowed around them: "1, a0" gives 01 A0. An empty
// list is legal and gives data of length zero, while an empty item in the middle, as in "01,,02",
// is a fault.
std::string ParseHexBytes(std::string_view list) {
  std::string out;
  list = TrimRight(TrimLeft(list));
  if (list.empty()) return out;
  if (list.back() == ',') list.remove_suffix(1);  // regedit ends some lists with a comma
  while (true) {
    list = TrimLeft(list);
    std::size_t comma = list.find(',');
    std::string_view token = TrimRight(list.substr(0, comma));
    if (token.empty() || token.size() > 2) throw Fault{"a hex byte must be one or two hex digits"};
    int value = 0;
    for (char c : token) {
      int digit = HexDigit(c);
      if (digit < 0) throw Fault{"a hex byte must be one or two hex digits"};
      value = value * 16 + digit;
    }
    out.push_back(static_cast<char>(value));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// The types whose hex form holds text and needs converting. ParseHex and FormatRegFile both ask
// here; if they used different sets, exported data would not read back the same.
bool IsStringType(win::DWORD type) {
  return type == win::REG_SZ || type == win::REG_EXPAND_SZ || type == win::REG_MULTI_SZ;
}

// Returns the path unchanged or throws. The empty path, meaning the root, passes. A leading,
// doubled or trailing '\' leaves a name of length zero and is refused, so a tolerated trailing '\'
// must be dropped before the call.
std::string CheckedPath(std::string_view path) {
  std::string out(path);
  if (out.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = out.find('\\', start);
    std::size_t length = (end == std::string::npos ? out.size() : end) - start;
    if (length == 0) throw Fault{"the key path holds an empty name"};
    if (length > kMaxKeyName) throw Fault{"a key name is longer than 255 characters"};
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Walks the lines with one cursor, index_, which Run advances and ParseHex also moves across
// continued lines. line_ follows it, so Line() still names the place of the fault after Run has
// thrown.
class Parser {
 public:
  Parser(std::string_view text, RegFile& file) : file_(file) { SplitLines(text); }

  void Run() {
    if (lines_.empty() || !ReadHeader(TrimRight(lines_[0]))) {
      line_ = 1;
      throw Fault{
          "the file does not begin with \"Windows Registry Editor Version 5.00\" or "
          "\"REGEDIT4\""};
    }
    for (index_ = 1; index_ < lines_.size(); ++index_) {
      line_ = static_cast<int>(index_) + 1;
      // Trimming both ends lets the first character decide the kind of line, and lets ParseKeyLine
      // expect the ']' as the very last one.
      std::string_view text = TrimRight(TrimLeft(lines_[index_]));
      if (text.empty() || text.front() == ';') continue;
      if (text.front() == '[') {
        ParseKeyLine(text);
      } else if (text.front() == '"' || text.front() == '@') {
        ParseValueLine(text);
      } else {
        throw Fault{"expected a [key] or a value line"};
      }
    }
  }

  int Line() const { return line_; }

 private:
  // Stores views, not copies. Text ending in a line break yields one more empty line, which Run
  // skips; empty text still yields one line, which then fails the header test.
  void SplitLines(std::string_view text) {
    while (true) {
      std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }

  bool ReadHeader(std::string_view header) {
    if (header == kVersion5Header) {
      version5_ = true;
      return true;
    }
    return header == kVersion4Header;
  }

  void ParseKeyLine(std::string_view text) {
    if (text.back() != ']') throw Fault{"a key line must end with ']'"};
    // A lone '[' has already failed the test above, so there are at least two characters and the
    // subtraction cannot wrap.
    std::string_view inside = text.substr(1, text.size() - 2);
    RegFileKey key;
    key.line = line_;
    // The '-' must go before PathBelowRoot is called, since that expects the root's name at the
    // start.
    if (!inside.empty() && inside.front() == '-') {
      key.remove = true;
      inside.remove_prefix(1);
    }
    std::optional<std::string> path = PathBelowRoot(inside);
    if (!path) throw Fault{"the key must be below HKEY_LOCAL_MACHINE"};
    key.path = CheckedPath(*path);
    // The empty path is the root, so [-HKLM] would otherwise ask for the deletion of the whole
    // tree.
    if (key.remove && key.path.empty()) throw Fault{"HKEY_LOCAL_MACHINE itself cannot be deleted"};
    file_.keys.push_back(std::move(key));
  }

  void ParseValueLine(std::string_view text) {
    // A [-KEY] line takes no values: the key is to disappear, so there is nothing to attach them
    // to.
    if (file_.keys.empty() || file_.keys.back().remove) {
      throw Fault{"a value line must follow a [key] line"};
    }
    RegFileValue value;
    value.line = line_;
    if (text.front() == '@') {
      text.remove_prefix(1);
    } else {
      value.name = ParseQuoted(text);
      if (value.name.find('\0') != std::string::npos) throw Fault{"a value name cannot hold \\0"};
    }
    text = TrimLeft(text);
    if (text.empty() || text.front() != '=') throw Fault{"expected '=' after the value name"};
    text = TrimLeft(text.substr(1));
    ParseData(text, value);
    file_.keys.back().values.push_back(std::move(value));
  }

  void ParseData(std::string_view text, RegFileValue& value) {
    if (!text.empty() && text.front() == '-') {
      value.remove = true;
      ExpectEnd(text.substr(1));
    } else if (!text.empty() && text.front() == '"') {
      value.type = win::REG_SZ;
      value.data = ParseQuoted(text);
      // REG_SZ data includes its closing zero, which the quoted form leaves out: "ab" is stored as
      // three bytes.
      value.data.push_back('\0');
      ExpectEnd(text);
    } else if (StartsWithNoCase(text, "dword:")) {
      value.type = win::REG_DWORD;
      std::string_view digits = TrimRight(StripComment(text.substr(6)));
      if (digits.empty() || digits.size() > 8) throw Fault{"dword: needs 1 to 8 hex digits"};
      std::uint32_t number = 0;
      for (char c : digits) {
        int digit = HexDigit(c);
        if (digit < 0) throw Fault{"dword: needs 1 to 8 hex digits"};
        number = number * 16 + static_cast<std::uint32_t>(digit);
      }
      // The low byte comes first whatever the host's byte order: dword:12345678 is stored as 78 56
      // 34 12.
      for (int shift = 0; shift < 32; shift += 8) {
        value.data.push_back(static_cast<char>((number >> shift) & 0xFF));
      }
    } else if (StartsWithNoCase(text, "hex")) {
      ParseHex(text.substr(3), value);
    } else {
      throw Fault{"unknown value data (expected \"text\", dword:, hex:, hex(N): or -)"};
    }
  }

  // Fits dword: and hex data, where a ';' cannot be part of the value. Quoted text must not pass
  // through here, because a ';' between quotes is data.
  static std::string_view StripComment(std::string_view text) {
    return text.substr(0, text.find(';'));
  }

  void ParseHex(std::string_view text, RegFileValue& value) {
    value.type = win::REG_BINARY;
    if (!text.empty() && text.front() == '(') {
      std::size_t close = text.find(')');
      // The type is written in hex, so hex(b) means type 11. Without a ')' the digits come out
      // empty and the next test refuses them.
      std::string_view digits = text.substr(1, close == std::string_view::npos ? 0 : close - 1);
      if (close == std::string_view::npos || digits.empty() || digits.size() > 8) {
        throw Fault{"hex(N): needs a type of 1 to 8 hex digits"};
      }
      win::DWORD type = 0;
      for (char c : digits) {
        int digit = HexDigit(c);
        if (digit < 0) throw Fault{"hex(N): needs a type of 1 to 8 hex digits"};
        type = type * 16 + static_cast<win::DWORD>(digit);
      }
      value.type = type;
      text.remove_prefix(close + 1);
    }
    if (text.empty() || text.front() != ':') throw Fault{"expected ':' after hex"};
    // Comment first, then blanks: a '\' followed by blanks or a comment still counts as the end of
    // the line and continues the list.
    std::string list(TrimRight(StripComment(text.substr(1))));
    // A '\' at the end of the line continues the list on the next one.
    while (!list.empty() && list.back() == '\\') {
      list.pop_back();
      if (index_ + 1 >= lines_.size()) throw Fault{"the file ends inside a continued value"};
      // Moving the shared index consumes the line; otherwise Run would read it again as a line of
      // its own. As the bytes are parsed after this loop, a bad one is reported at the last line
      // of the list.
      ++index_;
      line_ = static_cast<int>(index_) + 1;
      list += TrimRight(StripComment(TrimLeft(lines_[index_])));
    }
    value.data = ParseHexBytes(list);
    // A REGEDIT4 list already holds the bytes to store. In a Version 5.00 file, hex(1):61,00,00,00
    // holds two units and is stored as 61 00.
    if (version5_ && IsStringType(value.type)) value.data = DecodeUtf16(value.data);
  }

  RegFile& file_;
  // Views into the text given to the constructor, which must therefore outlive the parser.
  std::vector<std::string_view> lines_;
  std::size_t index_ = 0;
  int line_ = 1;
  bool version5_ = false;
};

// The file's text as bytes: a UTF-16LE file is converted, a UTF-8 byte-order mark dropped.
std::string FileText(std::string_view raw) {
  if (raw.size() >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE') return DecodeUtf16(raw.substr(2));
  if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") return std::string(raw.substr(3));
  return std::string(raw);
}

// Undoes what ParseQuoted does, except that a zero byte would go out raw; FitsQuotedForm keeps
// such data away from here.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out + "\"";
}

// A REG_SZ that regedit's quoted form carries exactly: one closing zero, no other zero, no line
// breaks, valid UTF-8 (anything else goes out as hex(1)).
bool FitsQuotedForm(std::string_view data) {
  if (data.empty() || data.back() != '\0') return false;
  data.remove_suffix(1);
  if (data.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  for (char32_t point : DecodeUtf8(data)) {
    if (point >= 0xDC80 && point <= 0xDCFF) return false;
  }
  return true;
}

// hex lists wrap as regedit wraps them: about 80 columns, continued lines indented by two blanks.
void AppendHexList(std::string& out, std::size_t line_start, std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
    if (i + 1 == bytes.size()) break;
    out.push_back(',');
    // Checked after a comma, so a line always breaks between bytes. A continued line has 2 blanks
    // and 3 characters per byte: after 25 bytes it is 77 long, and the '\' makes it 78.
    if (out.size() - line_start > 76) {
      out += "\\\r\n  ";
      line_start = out.size() - 2;
    }
  }
}

}  // namespace

std::optional<std::string> PathBelowRoot(std::string_view key) {
  std::string_view rest;
  if (StartsWithNoCase(key, "HKEY_LOCAL_MACHINE")) {
    rest = key.substr(18);
  } else if (StartsWithNoCase(key, "HKLM")) {
    rest = key.substr(4);
  } else {
    return std::nullopt;
  }
  if (rest.empty()) return std::string();
  // Keeps a longer word such as "HKLMX" from passing as the root with something after it.
  if (rest.front() != '\\') return std::nullopt;
  rest.remove_prefix(1);
  // Drops one '\' only: "HKLM\a\" gives "a", while a second one leaves an empty name that
  // CheckedPath refuses.
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  try {
    return CheckedPath(rest);
  } catch (const Fault&) {
    return std::nullopt;
  }
}

std::optional<RegFileError> ParseRegFile(std::string_view raw, RegFile& file) {
  file.keys.clear();
  std::string text;
  try {
    text = FileText(raw);
  } catch (const Fault& fault) {
    return RegFileError{1, fault.message};
  }
  // The parser keeps views into the local text, so both must stay in this scope until Run has
  // finished.
  Parser parser(text, file);
  try {
    parser.Run();
  } catch (const Fault& fault) {
    return RegFileError{parser.Line(), fault.message};
  }
  return std::nullopt;
}

std::string FormatRegFile(const std::vector<RegFileKey>& keys) {
  std::string out(kVersion5Header);
  out += "\r\n\r\n";
  for (const RegFileKey& key : keys) {
    if (key.remove) continue;
    out += "[HKEY_LOCAL_MACHINE";
    if (!key.path.empty()) out += "\\" + key.path;
    out += "]\r\n";
    for (const RegFileValue& value : key.values) {
      if (value.remove) continue;
      std::size_t line_start = out.size();
      out += value.name.empty() ? std::string("@") : Quoted(value.name);
      out += "=";
      if (value.type == win::REG_SZ && FitsQuotedForm(value.data)) {
        out += Quoted(std::string_view(value.data).substr(0, value.data.size() - 1));
      } else if (value.type == win::REG_DWORD && value.data.size() == 4) {
        std::uint32_t number = 0;
        // Joins the bytes from the last to the first, since the low one is stored first. A
        // REG_DWORD that is not 4 bytes long goes out as hex(4) instead, which keeps its odd
        // length.
        for (int i = 3; i >= 0; --i) {
          number =
              (number << 8) | static_cast<unsigned char>(value.data[static_cast<std::size_t>(i)]);
        }
        char digits[16];
        std::snprintf(digits, sizeof digits, "dword:%08x", number);
        out += digits;
      } else {
        char prefix[24];
        if (value.type == win::REG_BINARY) {
          std::snprintf(prefix, sizeof prefix, "hex:");
        } else {
          std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
        }
        out += prefix;
        // line_start marks where the name begins, so the name's length counts towards the width of
        // the first line.
        AppendHexList(out, line_start,
                      IsStringType(value.type) ? EncodeUtf16(value.data) : value.data);
      }
      out += "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace lvreg
