// The NDR 2.0 engine the stubs marshal with (C706 chapter 14): primitive types aligned to their
// size from the start of the body, characters, conformant varying strings and conformant arrays.
//
// The writer always produces this run-time's own representation, little-endian ASCII with zero
// padding. The reader honours the sender's label: integers in either byte order, characters and
// strings in ASCII or EBCDIC (converted to ASCII as they are read). A reader that runs out of data or
// meets an inconsistent count raises win::RpcException(RPC_X_BAD_STUB_DATA); it never reads past
// its body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/rpc/rpc.h"

namespace platform::rpc {

// ISO 8859-1 from EBCDIC (code page 037) and back; used on character data only.
std::uint8_t EbcdicToAscii(std::uint8_t c);
std::uint8_t AsciiToEbcdic(std::uint8_t c);

class NdrWriter {
 public:
  void WriteUint8(std::uint8_t value);
  void WriteChar(char value) { WriteUint8(static_cast<std::uint8_t>(value)); }
  void WriteUint16(std::uint16_t value);
  void WriteUint32(std::uint32_t value);
  void WriteLong(std::int32_t value) { WriteUint32(static_cast<std::uint32_t>(value)); }
  void WriteBytes(std::span<const std::uint8_t> bytes);
  void WriteChars(const char* chars, std::size_t count);
  // Zero bytes up to the next multiple of `alignment` from the start of the body.
  void Align(std::size_t alignment);
  // A [string] char*: maximum count, offset 0, actual count (all with the terminating zero), the
  // characters and the zero. A null `text` travels as the empty string.
  void WriteConformantVaryingString(const char* text);
  // A sized [string] buffer: maximum count `capacity`, offset 0, and the characters of `text` up to
  // and including its first zero within `capacity`.
  void WriteSizedString(const char* text, std::uint32_t capacity);
  // A conformant array of longs: the count, then the elements.
  void WriteConformantLongArray(std::span<const std::int32_t> values);

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

class NdrReader {
 public:
  NdrReader(std::span<const std::uint8_t> body, DataRepresentation representation)
      : body_(body), representation_(representation) {}

  std::uint8_t ReadUint8();
  char ReadChar();
  std::uint16_t ReadUint16();
  std::uint32_t ReadUint32();
  std::int32_t ReadLong() { return static_cast<std::int32_t>(ReadUint32()); }
  void ReadChars(char* out, std::size_t count);
  void Align(std::size_t alignment);
  // A [string] char*: offset must be 0, the actual count at least 1 and within the maximum count,
  // the last character zero. Returns the text without its zero. Texts longer than `limit`
  // characters are refused.
  std::string ReadConformantVaryingString(std::uint32_t limit = 1u << 20);
  // A sized [string] buffer of `capacity` characters: the maximum count must equal `capacity`, and
  // offset plus actual count must lie within it. The characters land in out[offset...]; the rest
  // of `out` is left alone. Returns the actual count.
  std::uint32_t ReadSizedString(char* out, std::uint32_t capacity);
  // A conformant array of longs with at most `limit` elements.
  std::vector<std::int32_t> ReadConformantLongArray(std::uint32_t limit);

  std::size_t Position() const { return position_; }
  std::size_t Remaining() const { return body_.size() - position_; }
  const DataRepresentation& Representation() const { return representation_; }

 private:
  const std::uint8_t* Take(std::size_t count);

  std::span<const std::uint8_t> body_;
  DataRepresentation representation_;
  std::size_t position_ = 0;
};

}  // namespace platform::rpc
