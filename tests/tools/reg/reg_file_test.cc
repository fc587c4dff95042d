// Reading .reg files: the forms regedit and reg.exe write, and the faults that are refused with the
// line they are on.
#include <string>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "tools/reg/reg_file.h"

namespace {

using lvreg::ParseRegFile;
using lvreg::RegFile;
using lvreg::RegFileError;

// Feeds .reg text held in string literals to ParseRegFile and checks either the first key and
// value it yields or the line number of the fault it reports. Two tables of cases drive the two
// parameterized suites, so a new form or fault usually needs just a new row. A third test goes the
// other way: it formats keys with FormatRegFile and parses the result back. The last one checks
// PathBelowRoot on its own. Value data is compared as raw bytes, with text in UTF-8 and its
// closing zero counted.
struct ReadCase {
  const char* label;
  std::string text;
  std::string key;  // path of the first key
  // When set, the test stops after the path and this flag, so the row's value fields are not
  // looked at.
  bool remove_key;
  std::string name;  // of its first value
  // When set, type and data are not compared; the row leaves them 0 and empty.
  bool remove_value;
  win::DWORD type;
  // Rows whose data holds a zero byte pass an explicit length, because a string built from a plain
  // literal ends at the first zero.
  std::string data;
};

class RegFileReading : public testing::TestWithParam<ReadCase> {};

TEST_P(RegFileReading, GivesTheKeyAndTheValueBytes) {
  const ReadCase& c = GetParam();
  RegFile file;
  std::optional<RegFileError> error = ParseRegFile(c.text, file);
  // The streamed message is evaluated only on failure, so the empty optional is not dereferenced
  // when parsing succeeds.
  ASSERT_FALSE(error.has_value()) << error->line << ": " << error->message;
  // A fatal check, because the next lines index element 0.
  ASSERT_FALSE(file.keys.empty());
  EXPECT_EQ(file.keys[0].path, c.key);
  EXPECT_EQ(file.keys[0].remove, c.remove_key);
  if (c.remove_key) return;
  ASSERT_FALSE(file.keys[0].values.empty());
  const lvreg::RegFileValue& value = file.keys[0].values[0];
  EXPECT_EQ(value.name, c.name);
  EXPECT_EQ(value.remove, c.remove_value);
  if (c.remove_value) return;
  EXPECT_EQ(value.type, c.type);
  EXPECT_EQ(value.data, c.data);
}

// UTF-16LE of Latin-1 text.
std::string Widen(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    // Low byte first, with a zero high byte: \xE9 becomes E9 00, which is U+00E9. This holds only
    // for characters below U+0100.
    out.push_back('\0');
  }
  return out;
}

const std::string kV5 = "Windows Registry Editor Version 5.00\r\n\r\n";
const std::string kKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLM]\r\n";
// The same key as the parser reports it: without the root and without the brackets.
const std::string kPath = "SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLM";

// Numbers come out low byte first: dword:000005dc is 1500 and gives DC 05 00 00, and the short
// form A gives 0A 00 00 00. The header decides how hex(2) and hex(7) are read. Under version 5,
// e9,00 is one UTF-16 unit and becomes the two UTF-8 bytes C3 A9, while under REGEDIT4 the listed
// bytes are the text itself. Quoted text gains one closing zero that the file does not show; hex
// data gains none.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegFileReading,
    testing::Values(
        ReadCase{"QuotedText", kV5 + kKey + "\"FullPath\"=\"C:\\\\Lumivox\"\r\n", kPath, false,
                 "FullPath", false, win::REG_SZ, std::string("C:\\Lumivox\0", 11)},
        ReadCase{"Escapes", kV5 + kKey + "\"a\\\"b\"=\"q\\\"\\n\\r\\0\\\\\"\r\n", kPath, false,
                 "a\"b", false, win::REG_SZ, std::string("q\"\n\r\0\\\0", 7)},
        ReadCase{"DefaultValueAndComment", kV5 + "; exported\r\n" + kKey + "@=\"x\" ; note\r\n",
                 kPath, false, "", false, win::REG_SZ, std::string("x\0", 2)},
        ReadCase{"Dword", kV5 + kKey + "\"StopTimeOut\"=dword:000005dc\r\n", kPath, false,
                 "StopTimeOut", false, win::REG_DWORD, std::string("\xDC\x05\0\0", 4)},
        ReadCase{"ShortDwordUpperCase", kV5 + kKey + "\"n\"=DWORD:A\r\n", kPath, false, "n", false,
                 win::REG_DWORD, std::string("\x0A\0\0\0", 4)},
        ReadCase{"Binary", kV5 + kKey + "\"b\"=hex:00,ff,7\r\n", kPath, false, "b", false,
                 win::REG_BINARY, std::string("\0\xFF\x07", 3)},
        ReadCase{"EmptyBinary", kV5 + kKey + "\"b\"=hex:\r\n", kPath, false, "b", false,
                 win::REG_BINARY, ""},
        ReadCase{"QwordWithContinuations",
                 kV5 + kKey + "\"q\"=hex(b):01,02,03,\\\r\n  04,05,\\\r\n\t06,07,08\r\n", kPath,
                 false, "q", false, win::REG_QWORD, std::string("\1\2\3\4\5\6\7\x8", 8)},
        ReadCase{"Version5ExpandIsUtf16",
                 kV5 + kKey + "\"e\"=hex(2):25,00,54,00,25,00,e9,00,00,00\r\n", kPath, false, "e",
                 false, win::REG_EXPAND_SZ, std::string("%T%\xC3\xA9\0", 6)},
        ReadCase{"Version5MultiIsUtf16",
                 kV5 + kKey + "\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n", kPath, false, "m",
                 false, win::REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
        ReadCase{"Regedit4HexIsBytes",
                 "REGEDIT4\n\n[HKLM\\SOFTWARE\\X]\n\"e\"=hex(2):25,54,25,00\n", "SOFTWARE\\X",
                 false, "e", false, win::REG_EXPAND_SZ, std::string("%T%\0", 4)},
        ReadCase{"NoneType", kV5 + kKey + "\"z\"=hex(0):\r\n", kPath, false, "z", false,
                 win::REG_NONE, ""},
        ReadCase{"ValueDeletion", kV5 + kKey + "\"gone\"=-\r\n", kPath, false, "gone", true, 0, ""},
        ReadCase{"KeyDeletion", kV5 + "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n", "SOFTWARE\\Old",
                 true, "", false, 0, ""},
        ReadCase{"Utf8ByteOrderMark",
                 "\xEF\xBB\xBF"
                 "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n@=\"\xC3\xA9\"\n",
                 "A", false, "", false, win::REG_SZ, std::string("\xC3\xA9\0", 3)},
        ReadCase{"Utf16File", "\xFF\xFE" + Widen("REGEDIT4\n[HKLM\\A]\n@=\"\xE9\"\n"), "A", false,
                 "", false, win::REG_SZ, std::string("\xC3\xA9\0", 3)}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.label; });

struct FaultCase {
  const char* label;
  std::string text;
  // Counted from 1 over the physical lines of the text, blank ones included.
  int line;
};

class RegFileFaults : public testing::TestWithParam<FaultCase> {};

// The message wording is left open; only the line number is fixed, and the text must not be empty.
TEST_P(RegFileFaults, AreRefusedWithTheirLine) {
  RegFile file;
  std::optional<RegFileError> error = ParseRegFile(GetParam().text, file);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->line, GetParam().line) << error->message;
  EXPECT_FALSE(error->message.empty());
}

const std::string kV5Lf =
    "Windows Registry Editor Version 5.00\n\n[HKLM\\SOFTWARE\\X]\n";  // 3 lines

INSTANTIATE_TEST_SUITE_P(
    Cases, RegFileFaults,
    testing::Values(
        FaultCase{"Empty", "", 1}, FaultCase{"NoHeader", "[HKLM\\SOFTWARE\\X]\n\"a\"=\"b\"\n", 1},
        FaultCase{"WrongHeaderVersion", "Windows Registry Editor Version 6.00\n", 1},
        FaultCase{"ValueBeforeAnyKey", "REGEDIT4\n\"a\"=\"b\"\n", 2},
        FaultCase{"ValueAfterKeyDeletion", "REGEDIT4\n[-HKLM\\A]\n\"a\"=\"b\"\n", 3},
        FaultCase{"OtherRoot", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n", 3},
        FaultCase{"DeletingTheRoot", "REGEDIT4\n[-HKEY_LOCAL_MACHINE]\n", 2},
        FaultCase{"KeyLineWithoutBracket", "REGEDIT4\n[HKLM\\A\n", 2},
        FaultCase{"EmptyKeyName", "REGEDIT4\n[HKLM\\A\\\\B]\n", 2},
        FaultCase{"UnterminatedString", kV5Lf + "\"a\"=\"b\n", 4},
        FaultCase{"UnknownEscape", kV5Lf + "\"a\"=\"\\q\"\n", 4},
        FaultCase{"MissingEquals", kV5Lf + "\"a\" \"b\"\n", 4},
        FaultCase{"TextAfterString", kV5Lf + "\"a\"=\"b\" c\n", 4},
        FaultCase{"DwordTooLong", kV5Lf + "\"a\"=dword:123456789\n", 4},
        FaultCase{"DwordNotHex", kV5Lf + "\"a\"=dword:12g4\n", 4},
        FaultCase{"HexByteTooLong", kV5Lf + "\"a\"=hex:001\n", 4},
        FaultCase{"HexNotHex", kV5Lf + "\"a\"=hex:zz\n", 4},
        FaultCase{"HexTypeUnclosed", kV5Lf + "\"a\"=hex(2:00\n", 4},
        FaultCase{"FaultOnAContinuedLine", kV5Lf + "\"a\"=hex:00,\\\n  01,\\\n  x1\n", 6},
        FaultCase{"ContinuationAtTheEnd", kV5Lf + "\"a\"=hex:00,\\", 4},
        FaultCase{"OddUtf16String", kV5Lf + "\"a\"=hex(1):41,00,42\n", 4},
        FaultCase{"UnknownData", kV5Lf + "\"a\"=word:1\n", 4},
        FaultCase{"StrayText", kV5Lf + "\"a\"=\"b\"\nplain text\n", 5},
        FaultCase{"CrlfLinesCountToo", "REGEDIT4\r\n\r\n[HKLM\\A]\r\n\"a\"=dword:\r\n", 4}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.label; });

// The values are picked so that the short quoted or dword form would lose something for many of
// them. The writer has to notice this and choose a form that reads back to the same bytes and
// type.
TEST(RegFileWriting, EveryValueReadsBackByteForByte) {
  std::vector<lvreg::RegFileKey> keys(2);
  keys[0].path = "SOFTWARE\\Brenmoor";
  keys[1].path = "SOFTWARE\\Brenmoor\\Lumivox Receiver";
  auto add = [&](std::size_t key, std::string name, win::DWORD type, std::string data) {
    lvreg::RegFileValue value;
    value.name = std::move(name);
    value.type = type;
    value.data = std::move(data);
    keys[key].values.push_back(value);
  };
  add(0, "", win::REG_SZ, std::string("default\0", 8));
  add(0, "Quote\"And\\Slash", win::REG_SZ, std::string("\"C:\\x\"\0", 7));
  // Reading a quoted string adds exactly one closing zero, so text with no zero, or with one in
  // the middle as in the next value, needs care to survive.
  add(0, "NoZero", win::REG_SZ, "abc");
  add(0, "TwoZeros", win::REG_SZ, std::string("a\0b\0", 4));
  add(0, "Lines", win::REG_SZ, std::string("a\r\nb\0", 5));
  // FF never occurs in UTF-8, and C3 must be followed by a continuation byte, which ( is not.
  // These bytes must come back unchanged, not replaced.
  add(0, "NotUtf8", win::REG_SZ, std::string("\xFF\xC3(\0", 4));
  // The first four bytes are one character above U+FFFF, which takes a surrogate pair in UTF-16.
  add(0, "Astral", win::REG_EXPAND_SZ, std::string("\xF0\x9F\x98\x80%P%\0", 8));
  add(0, "OddExpand", win::REG_EXPAND_SZ, std::string("\x80", 1));
  add(1, "Multi", win::REG_MULTI_SZ, std::string("one\0two\0\0", 9));
  add(1, "Number", win::REG_DWORD, std::string("\x78\x56\x34\x12", 4));
  // A dword: form always reads back as four bytes, so three bytes cannot be written that way.
  add(1, "ThreeByteNumber", win::REG_DWORD, std::string("\1\2\3", 3));
  add(1, "Quad", win::REG_QWORD, std::string("\1\2\3\4\5\6\7\x8", 8));
  // Long enough that any wrapping of hex data over continued lines has to read back too.
  add(1, "Long", win::REG_BINARY, std::string(1000, '\x5C'));
  add(1, "Nothing", win::REG_NONE, "");
  // A type number without a name must be kept as well, along with a quote in the value name.
  add(1, "Odd\"Type", 0xABCDE, std::string("\0\1", 2));

  std::string text = lvreg::FormatRegFile(keys);
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n\r\n", 0), 0u);
  // Visits each LF in turn and looks at the byte before it, which also covers the line ends inside
  // continued values.
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    ASSERT_EQ(text[at - 1], '\r') << "a line without CR at " << at;
  }
  // The bytes 78 56 34 12 are the number 0x12345678, written with its high digit first.
  EXPECT_NE(text.find("\"Number\"=dword:12345678\r\n"), std::string::npos);
  EXPECT_NE(text.find("\"Quote\\\"And\\\\Slash\"=\"\\\"C:\\\\x\\\"\"\r\n"), std::string::npos);

  RegFile file;
  std::optional<RegFileError> error = ParseRegFile(text, file);
  ASSERT_FALSE(error.has_value()) << error->line << ": " << error->message;
  // Sizes are compared fatally before indexing; keys and values must also come back in the order
  // they were given.
  ASSERT_EQ(file.keys.size(), keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    EXPECT_EQ(file.keys[k].path, keys[k].path);
    ASSERT_EQ(file.keys[k].values.size(), keys[k].values.size());
    for (std::size_t v = 0; v < keys[k].values.size(); ++v) {
      const lvreg::RegFileValue& read = file.keys[k].values[v];
      EXPECT_EQ(read.name, keys[k].values[v].name);
      EXPECT_EQ(read.type, keys[k].values[v].type) << read.name;
      EXPECT_EQ(read.data, keys[k].values[v].data) << read.name;
    }
  }
}

TEST(RegFileKeys, OnlyTheLocalMachineRootIsAccepted) {
  // The bare root is accepted and gives an empty path, which differs from nullopt, the answer for
  // a refused name.
  EXPECT_EQ(lvreg::PathBelowRoot("HKLM"), std::optional<std::string>(""));
  // The root matches in either case, and one trailing backslash is dropped.
  EXPECT_EQ(lvreg::PathBelowRoot("hkey_local_machine\\Software\\"),
            std::optional<std::string>("Software"));
  EXPECT_EQ(lvreg::PathBelowRoot("HKLM\\A\\B"), std::optional<std::string>("A\\B"));
  // HKLMX shows that the root name must end at a backslash or at the end of the text, and the
  // doubled backslash that an empty key name is refused.
  for (const char* bad : {"HKCU\\Software", "HKLMX", "HKLM\\\\A", "SOFTWARE\\X", ""}) {
    EXPECT_EQ(lvreg::PathBelowRoot(bad), std::nullopt) << bad;
  }
}

}  // namespace
