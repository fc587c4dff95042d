/*
 * Converts values to and from NDR, the byte format of RPC call bodies. The writer appends to one
 * byte vector, low byte first and with characters untranslated, and pads with zeros so that 16-
 * and 32-bit numbers start at a multiple of their size. The reader moves a position through a
 * received body and converts the sender's byte order and character set, as representation_ gives
 * them. Its bytes all come through Take, which checks the bounds; a short or inconsistent body
 * ends in an RPC_X_BAD_STUB_DATA exception. The stream carries no tags, so reads must follow the
 * order of the writes.
 */
#include "platform/rpc/ndr.h"

#include <array>
#include <cstring>

namespace platform::rpc {
namespace {

// Code page 037 to ISO 8859-1: a permutation of the 256 byte values, so the way back is exact.
constexpr std::array<std::uint8_t, 256> kEbcdicToLatin1 = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x0A, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xE2, 0xE4, 0xE0, 0xE1, 0xE3, 0xE5, 0xE7, 0xF1, 0xA2, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0xE9, 0xEA, 0xEB, 0xE8, 0xED, 0xEE, 0xEF, 0xEC, 0xDF, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0xAC,
    0x2D, 0x2F, 0xC2, 0xC4, 0xC0, 0xC1, 0xC3, 0xC5, 0xC7, 0xD1, 0xA6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xF8, 0xC9, 0xCA, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xD8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAB, 0xBB, 0xF0, 0xFD, 0xFE, 0xB1,
    0xB0, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xAA, 0xBA, 0xE6, 0xB8, 0xC6, 0xA4,
    0xB5, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xA1, 0xBF, 0xD0, 0xDD, 0xDE, 0xAE,
    0x5E, 0xA3, 0xA5, 0xB7, 0xA9, 0xA7, 0xB6, 0xBC, 0xBD, 0xBE, 0x5B, 0x5D, 0xAF, 0xA8, 0xB4, 0xD7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xAD, 0xF4, 0xF6, 0xF2, 0xF3, 0xF5,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xB9, 0xFB, 0xFC, 0xF9, 0xFA, 0xFF,
    0x5C, 0xF7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xB2, 0xD4, 0xD6, 0xD2, 0xD3, 0xD5,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xDB, 0xDC, 0xD9, 0xDA, 0x9F,
};

// Complete only for a permutation: a value missing from the table would leave its slot at 0. Here
// table[0xC1] is 0x41, so inverse[0x41] becomes 0xC1.
constexpr std::array<std::uint8_t, 256> InvertTable(const std::array<std::uint8_t, 256>& table) {
  std::array<std::uint8_t, 256> inverse{};
  for (std::size_t i = 0; i < table.size(); ++i) inverse[table[i]] = static_cast<std::uint8_t>(i);
  return inverse;
}

constexpr std::array<std::uint8_t, 256> kLatin1ToEbcdic = InvertTable(kEbcdicToLatin1);

[[noreturn]] void BadStubData() { throw win::RpcException(win::RPC_X_BAD_STUB_DATA); }

}  // namespace

std::uint8_t EbcdicToAscii(std::uint8_t c) { return kEbcdicToLatin1[c]; }
std::uint8_t AsciiToEbcdic(std::uint8_t c) { return kLatin1ToEbcdic[c]; }

void NdrWriter::WriteUint8(std::uint8_t value) { bytes_.push_back(value); }

void NdrWriter::WriteUint16(std::uint16_t value) {
  Align(2);
  bytes_.push_back(static_cast<std::uint8_t>(value));
  bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
}

void NdrWriter::WriteUint32(std::uint32_t value) {
  Align(4);
  for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
}

void NdrWriter::WriteBytes(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void NdrWriter::WriteChars(const char* chars, std::size_t count) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(chars);
  bytes_.insert(bytes_.end(), first, first + count);
}

// Counts from the start of bytes_, so the reader's body must start at the same point. With 5 bytes
// written, Align(4) adds three zeros.
void NdrWriter::Align(std::size_t alignment) {
  while (bytes_.size() % alignment != 0) bytes_.push_back(0);
}

// The count includes the terminator: "abc" is written as 4, 0, 4 and then four bytes. Null is sent
// as an empty string, with count 1.
void NdrWriter::WriteConformantVaryingString(const char* text) {
  if (text == nullptr) text = "";
  auto count = static_cast<std::uint32_t>(std::strlen(text) + 1);
  WriteUint32(count);
  WriteUint32(0);
  WriteUint32(count);
  WriteChars(text, count);
}

void NdrWriter::WriteSizedString(const char* text, std::uint32_t capacity) {
  std::uint32_t actual = 0;
  if (text != nullptr && capacity > 0) {
    // The buffer may be full with no terminator, so the search stops at capacity. "ab" in a buffer
    // of 8 gives actual 3; eight characters without a zero give 8.
    const void* zero = std::memchr(text, 0, capacity);
    actual = zero != nullptr ? static_cast<std::uint32_t>(static_cast<const char*>(zero) - text) + 1
                             : capacity;
  }
  WriteUint32(capacity);
  WriteUint32(0);
  WriteUint32(actual);
  WriteChars(text, actual);
}

void NdrWriter::WriteConformantLongArray(std::span<const std::int32_t> values) {
  WriteUint32(static_cast<std::uint32_t>(values.size()));
  for (std::int32_t value : values) WriteLong(value);
}

// The check comes before position_ moves, so a failed read consumes nothing. The result points
// into the body and is not a copy.
const std::uint8_t* NdrReader::Take(std::size_t count) {
  if (count > Remaining()) BadStubData();
  const std::uint8_t* first = body_.data() + position_;
  position_ += count;
  return first;
}

void NdrReader::Align(std::size_t alignment) {
  // The outer modulo turns a full step into none: at position 8 with alignment 4 the padding is 0,
  // at position 5 it is 3. The skipped bytes may hold any value.
  std::size_t padding = (alignment - position_ % alignment) % alignment;
  Take(padding);
}

std::uint8_t NdrReader::ReadUint8() { return *Take(1); }

char NdrReader::ReadChar() {
  std::uint8_t c = ReadUint8();
  return static_cast<char>(representation_.ebcdic ? EbcdicToAscii(c) : c);
}

std::uint16_t NdrReader::ReadUint16() {
  Align(2);
  const std::uint8_t* p = Take(2);
  return representation_.big_endian ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                                    : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

std::uint32_t NdrReader::ReadUint32() {
  Align(4);
  const std::uint8_t* p = Take(4);
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    // Picks the most significant byte first in either order, so the shift below serves both.
    std::uint32_t byte = representation_.big_endian ? p[i] : p[3 - i];
    value = value << 8 | byte;
  }
  return value;
}

void NdrReader::ReadChars(char* out, std::size_t count) {
  const std::uint8_t* p = Take(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<char>(representation_.ebcdic ? EbcdicToAscii(p[i]) : p[i]);
  }
}

std::string NdrReader::ReadConformantVaryingString(std::uint32_t limit) {
  std::uint32_t maximum = ReadUint32();
  std::uint32_t offset = ReadUint32();
  std::uint32_t actual = ReadUint32();
  // limit leaves out the terminator: a limit of 3 admits "abc" with actual 4. Rejecting 0 keeps
  // actual - 1 from wrapping and gives text.back() a character to test.
  if (offset != 0 || actual == 0 || actual > maximum || actual - 1 > limit) BadStubData();
  std::string text(actual, '\0');
  ReadChars(text.data(), actual);
  if (text.back() != '\0') BadStubData();
  text.pop_back();
  return text;
}

std::uint32_t NdrReader::ReadSizedString(char* out, std::uint32_t capacity) {
  std::uint32_t maximum = ReadUint32();
  std::uint32_t offset = ReadUint32();
  std::uint32_t actual = ReadUint32();
  // offset is tested first so that capacity - offset cannot wrap. With capacity 8 and offset 6, at
  // most 2 characters fit.
  if (maximum != capacity || offset > capacity || actual > capacity - offset) BadStubData();
  ReadChars(out + offset, actual);
  return actual;
}

std::vector<std::int32_t> NdrReader::ReadConformantLongArray(std::uint32_t limit) {
  std::uint32_t count = ReadUint32();
  // Checked before the vector is allocated, so a forged count cannot claim more memory than the
  // body backs. Dividing avoids the overflow that count * 4 could have.
  if (count > limit || count > Remaining() / 4) BadStubData();
  std::vector<std::int32_t> values(count);
  for (std::int32_t& value : values) value = ReadLong();
  return values;
}

}  // namespace platform::rpc
