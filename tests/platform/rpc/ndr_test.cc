/*
 * Checks the NDR encoding byte for byte, in both directions. The writer tests compare a whole
 * encoded body with bytes worked out by hand, which pins down alignment, padding and string
 * counts. The reader tests start from handmade bodies and a chosen data representation, so they do
 * not depend on the writer being right. Bodies that break a rule must end in an exception, which
 * StatusOf turns into a status code that can be compared.
 */
#include "platform/rpc/ndr.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace platform::rpc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The first flag selects big-endian integers, the second EBCDIC characters. They are independent
// of each other.
constexpr DataRepresentation kLittleAscii{false, false};
constexpr DataRepresentation kBigAscii{true, false};
constexpr DataRepresentation kLittleEbcdic{false, true};

// Gives RPC_S_OK when nothing is thrown, so a malformed body that is accepted shows as a wrong
// status. Other exception types pass through and fail the test.
win::RPC_STATUS StatusOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const win::RpcException& e) {
    return e.Status();
  }
  return win::RPC_S_OK;
}

TEST(NdrWriterTest, AlignsFromTheStartOfTheBodyWithZeroPadding) {
  NdrWriter out;
  out.WriteChar('x');
  out.WriteUint16(0x0102);
  out.WriteChar('y');
  out.WriteLong(-2);
  // 'x' is at 0, one zero brings the 16-bit value to 2, 'y' is at 4, and three zeros bring the
  // long to 8. -2 is 0xFFFFFFFE, lowest byte first.
  EXPECT_EQ(out.Bytes(), (Bytes{'x', 0, 0x02, 0x01, 'y', 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
}

// Three 32-bit counts precede the characters: maximum, offset and actual. The terminating zero is
// counted, so "ab" gives 3, 0, 3. A null pointer is encoded like an empty string.
TEST(NdrWriterTest, StringsCarryTheirCountsAndTerminatingZero) {
  struct Case {
    const char* text;
    Bytes expected;
  } cases[] = {
      {nullptr, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"", {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"ab", {3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0}},
  };
  for (const Case& c : cases) {
    NdrWriter out;
    out.WriteConformantVaryingString(c.text);
    EXPECT_EQ(out.Bytes(), c.expected) << (c.text ? c.text : "(null)");
  }
}

// The capacity becomes the maximum count. "hi" stops after its zero, with an actual count of 3 out
// of 5. "abcdef" has no zero within its capacity of 4, so four characters go out without a
// terminator.
TEST(NdrWriterTest, SizedStringStopsAtTheZeroOrTheCapacity) {
  NdrWriter out;
  out.WriteSizedString("hi\0zz", 5);
  EXPECT_EQ(out.Bytes(), (Bytes{5, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'h', 'i', 0}));
  NdrWriter full;
  full.WriteSizedString("abcdef", 4);
  EXPECT_EQ(full.Bytes(), (Bytes{4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 'd'}));
}

TEST(NdrReaderTest, HonoursTheSendersByteOrder) {
  Bytes body = {0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD};
  NdrReader little(body, kLittleAscii);
  EXPECT_EQ(little.ReadUint32(), 0x78563412u);
  EXPECT_EQ(little.ReadUint16(), 0xCDABu);
  NdrReader big(body, kBigAscii);
  EXPECT_EQ(big.ReadUint32(), 0x12345678u);
  EXPECT_EQ(big.ReadUint16(), 0xABCDu);
}

TEST(NdrReaderTest, ConvertsEbcdicCharactersAndStrings) {
  // "Ab1" in code page 037, as a conformant varying string, then one character '!'.
  Bytes body = {4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0xC1, 0x82, 0xF1, 0x00, 0x5A};
  // Only characters are converted; the counts are read as little-endian integers as usual. The
  // string ends at 16, where the single character follows without padding.
  NdrReader in(body, kLittleEbcdic);
  EXPECT_EQ(in.ReadConformantVaryingString(), "Ab1");
  EXPECT_EQ(in.ReadChar(), '!');
}

// Getting all 256 codes back proves that no two share an ASCII value: if two did, the way back
// could return only one of them.
TEST(NdrReaderTest, EbcdicTableIsAPermutation) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(AsciiToEbcdic(EbcdicToAscii(static_cast<std::uint8_t>(c))), c);
  }
}

TEST(NdrReaderTest, MalformedDataIsBadStubData) {
  struct Case {
    const char* what;
    Bytes body;
    std::function<void(NdrReader&)> read;
  } cases[] = {
      {"long past the end", {1, 2, 3}, [](NdrReader& in) { in.ReadLong(); }},
      {"padding past the end", {1, 2, 3}, [](NdrReader& in) {
         // After one character the reader is at 1. Aligning to 4 already passes the end of the
         // 3-byte body.
         in.ReadChar();
         in.ReadUint32();
       }},
      {"string offset not 0",
       {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0},
       [](NdrReader& in) { in.ReadConformantVaryingString(); }},
      {"string actual count above maximum",
       {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 0},
       [](NdrReader& in) { in.ReadConformantVaryingString(); }},
      {"string without zero",
       {2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'},
       [](NdrReader& in) { in.ReadConformantVaryingString(); }},
      {"string count beyond the body",
       {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},
       [](NdrReader& in) { in.ReadConformantVaryingString(); }},
      {"sized string maximum differs from the buffer",
       {8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
       [](NdrReader& in) {
         // The body states a maximum of 8, while the caller's buffer holds 4. The two have to
         // agree exactly.
         char buffer[4];
         in.ReadSizedString(buffer, 4);
       }},
      {"sized string overruns the buffer",
       {4, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0},
       [](NdrReader& in) {
         // Here the maximum matches, but offset 2 plus 3 characters would end at 5, one past the
         // buffer.
         char buffer[4];
         in.ReadSizedString(buffer, 4);
       }},
      {"array longer than allowed",
       {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0},
       [](NdrReader& in) { in.ReadConformantLongArray(2); }},
      {"array count beyond the body",
       {3, 0, 0, 0, 1, 0, 0, 0},
       [](NdrReader& in) { in.ReadConformantLongArray(100); }},
  };
  for (Case& c : cases) {
    NdrReader in(c.body, kLittleAscii);
    EXPECT_EQ(StatusOf([&] { c.read(in); }), win::RPC_X_BAD_STUB_DATA) << c.what;
  }
}

TEST(NdrReaderTest, SizedStringLandsAtItsOffset) {
  Bytes body = {6, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 'o', 'k', 0};
  char buffer[6] = {'-', '-', '-', '-', '-', '-'};
  NdrReader in(body, kLittleAscii);
  // The body says maximum 6, offset 1, actual 3. The characters and their zero land in positions 1
  // to 3, and the return value counts the zero.
  EXPECT_EQ(in.ReadSizedString(buffer, 6), 3u);
  // The explicit length keeps the comparison going past the embedded zero, which shows that
  // positions 0, 4 and 5 were left alone.
  EXPECT_EQ(std::string(buffer, 6), std::string("-ok\0--", 6));
}

}  // namespace
}  // namespace platform::rpc
