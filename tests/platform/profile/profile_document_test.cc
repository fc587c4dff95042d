/*
 * Checks the profile document as pure text, with no file involved: a string goes into the
 * constructor, lookups or edits run on it, and Text() hands the whole back. The tables hold two
 * demands together: lookups are lenient about case, blanks and quotes, while edits touch only the
 * lines they concern and other bytes come back exactly. The static name checks tell whether a
 * section, key or value could be written and still read back as one entry. The number parser is
 * tested apart, since it takes plain text and no document.
 */
#include "platform/profile/profile_document.h"

#include <gtest/gtest.h>

namespace {

using platform::ProfileDocument;

// The repeats are deliberate: the second "name" and the second "[general]" are there to be passed
// over. The "[ ICASTDCD ]" part ends its lines in LF alone, the rest in CRLF, so both endings
// occur in one text.
const char kDecoderSettings[] =
    "; decoder settings\r\n"
    "Stray=before any section\r\n"
    "[General]\r\n"
    "Name = Lumivox \r\n"
    "Quoted=\"  padded  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "NoEquals\r\n"
    ";Commented=1\r\n"
    "Inline=1 ; not a comment\r\n"
    "Empty=\r\n"
    "name=second of the name\r\n"
    "\r\n"
    "[ ICASTDCD ]\n"
    "DefaultSource=3\n"
    "[general]\r\n"
    "Later=ignored\r\n";

TEST(ProfileDocumentTest, ReadsByTheWindowsRules) {
  ProfileDocument document(kDecoderSettings);
  struct Case {
    const char* section;
    const char* key;
    // nullopt means there is no such entry, which is not the same as empty text: "Empty=" gives
    // "", while "NoEquals" gives nullopt.
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"General", "Name", "Lumivox"},
      {"GENERAL", "name", "Lumivox"},  // names ignore case; the first key of a name counts
      {"General", "Quoted", "  padded  "},
      {"General", "Single", "x"},
      {"General", "Half", "\"open"},
      {"General", "Inline", "1 ; not a comment"},
      {"General", "Empty", ""},
      {"General", "NoEquals", std::nullopt},
      {"General", ";Commented", std::nullopt},
      {"General", "Commented", std::nullopt},
      {"General", "Later", std::nullopt},  // only the first section of a name counts
      {"icastdcd", "DefaultSource", "3"},  // LF lines, blanks inside the brackets
      {"General", "Stray", std::nullopt},
      {"Missing", "Name", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(document.Value(c.section, c.key), c.value);
  }
  EXPECT_EQ(document.SectionNames(), (std::vector<std::string>{"General", "ICASTDCD"}));
  // The list obeys the same rules as Value(): the second "name", the line without "=", the comment
  // and the key under the second [general] are left out.
  EXPECT_EQ(document.KeyNames("general"),
            (std::vector<std::string>{"Name", "Quoted", "Single", "Half", "Inline", "Empty"}));
}

TEST(ProfileDocumentTest, EditsChangeOnlyTheirLines) {
  struct Case {
    const char* name;
    const char* before;
    // Lambdas without captures convert to this plain pointer, so a row can carry its own edit and
    // its own expectations.
    void (*edit)(ProfileDocument&);
    const char* after;
  };
  // Added lines end in CRLF whatever the file uses. "[A]\nx=1" first gets "\r\n" after x=1 and
  // then "y=2\r\n"; without that the two entries would run together as "x=1y=2".
  const Case cases[] = {
      {"replace keeps the key's spelling", "[S]\r\nKey = 1 \r\n;c\r\n",
       [](ProfileDocument& d) { d.SetValue("s", "KEY", "2"); }, "[S]\r\nKey=2\r\n;c\r\n"},
      {"new key after the section's last entry", "[A]\r\nx=1\r\n\r\n; about B\r\n[B]\nb=2\n",
       [](ProfileDocument& d) { d.SetValue("A", "y", "3"); },
       "[A]\r\nx=1\r\ny=3\r\n\r\n; about B\r\n[B]\nb=2\n"},
      {"new key in an empty section", "[A]\r\n[B]\r\n",
       [](ProfileDocument& d) { d.SetValue("A", "k", "v"); }, "[A]\r\nk=v\r\n[B]\r\n"},
      {"new section at the end, unterminated last line", "[A]\r\nx=1",
       [](ProfileDocument& d) { d.SetValue("ICASTDCD", "DefaultSource", "65535"); },
       "[A]\r\nx=1\r\n[ICASTDCD]\r\nDefaultSource=65535\r\n"},
      {"new key at the end of an unterminated file", "[A]\nx=1",
       [](ProfileDocument& d) { d.SetValue("A", "y", "2"); }, "[A]\nx=1\r\ny=2\r\n"},
      {"empty file", "", [](ProfileDocument& d) { d.SetValue("S", "k", ""); }, "[S]\r\nk=\r\n"},
      {"delete key", "[S]\r\na=1\r\nb=2\r\n",
       [](ProfileDocument& d) { EXPECT_TRUE(d.DeleteKey("S", "A")); }, "[S]\r\nb=2\r\n"},
      {"delete section with its comments", "[A]\r\na=1\r\n;c\r\n[B]\r\nb=2\r\n",
       [](ProfileDocument& d) { EXPECT_TRUE(d.DeleteSection("a")); }, "[B]\r\nb=2\r\n"},
      {"delete what is missing", "[A]\r\na=1\r\n",
       [](ProfileDocument& d) {
         EXPECT_FALSE(d.DeleteKey("A", "b"));
         EXPECT_FALSE(d.DeleteSection("B"));
       },
       "[A]\r\na=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileDocument document(c.before);
    c.edit(document);
    EXPECT_EQ(document.Text(), c.after);
  }
}

TEST(ProfileDocumentTest, AnyBytesRoundTripUnchanged) {
  using namespace std::string_literals;
  // The text with \x00 needs the s suffix: built from a plain literal it would stop at that byte
  // and lose "\xff\r\n".
  const std::string texts[] = {"",
                               "\n",
                               "\r\r\n",
                               "[",
                               "[a\r\nb=\x00\xff\r\n"s,
                               "\xEF\xBB\xBF[S]\nk=v",
                               "no sections at all\n=\n"};
  for (const std::string& text : texts) {
    EXPECT_EQ(ProfileDocument(text).Text(), text);
  }
  // The three leading bytes stay in the text, as the loop shows, but must not hide the "[" of the
  // first section from a lookup.
  EXPECT_EQ(ProfileDocument("\xEF\xBB\xBF[S]\nk=v").Value("S", "k"), "v");
}

TEST(ProfileDocumentTest, RefusesNamesThatWouldBreakTheFile) {
  EXPECT_TRUE(ProfileDocument::IsWritableSection("ICASTDCD"));
  EXPECT_TRUE(ProfileDocument::IsWritableKey("DefaultSource"));
  // A value may hold "=", ";" and brackets, because it runs from the first "=" to the end of its
  // line.
  EXPECT_TRUE(ProfileDocument::IsWritableValue("a=b ; [c]"));
  for (const char* section : {"", "  ", "a]b", "a\nb", "a\rb"}) {
    EXPECT_FALSE(ProfileDocument::IsWritableSection(section)) << section;
  }
  // "a=b" written with the value 1 would give "a=b=1", which reads back as key "a". A leading "["
  // or ";" would turn the entry into a section line or a comment.
  for (const char* key : {"", " ", "a=b", "[a", ";a", "a\r\n"}) {
    EXPECT_FALSE(ProfileDocument::IsWritableKey(key)) << key;
  }
  EXPECT_FALSE(ProfileDocument::IsWritableValue("1\r\n[Other]"));
}

TEST(ProfileIntegerTest, ReadsNumbersAsWindowsDoes) {
  struct Case {
    const char* text;
    unsigned value;
  };
  // Results wrap at 32 bits: 4294967297 is 2^32 + 1 and gives 1, and -1 gives 0xFFFFFFFF. A sign
  // counts only directly before a digit, so "- 5" is 0, and a leading zero does not mean octal.
  const Case cases[] = {
      {"3", 3},
      {"  42", 42},
      {"65535", 65535},
      {"-1", 0xFFFFFFFFu},
      {"+7", 7},
      {"\t9", 9},
      {"12abc", 12},
      {"abc", 0},
      {"4294967297", 1},
      {"1 ; note", 1},
      {"08", 8},
      {"- 5", 0},
      // Decimal only: a hex prefix stops the number at its "0".
      {"0x1F", 0},
      {"0b101", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ParseProfileInteger(c.text), c.value) << c.text;
  }
}

}  // namespace
