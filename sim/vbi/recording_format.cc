/*
 * Converts sampling parameters to and from the raw header, tells the two recording forms apart by
 * their first bytes, and collects whole PES packets from transport stream packets. The extractor
 * keeps its state between calls: Feed settles on a PID and appends payloads to open_, Finish moves
 * a whole packet to completed_, and TakeCompleted empties that list. Feed closes a PES packet only
 * when the next one starts, so a caller has to call Finish after the last transport stream packet.
 */
#include "sim/vbi/recording_format.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lvsim::vbi {
namespace {

constexpr std::uint32_t kInterlacedFlag = 1;
constexpr std::uint32_t kSynchronousFlag = 2;
constexpr std::uint32_t kFramePeriodUs = 40000;
// Bounds that no real VBI capture leaves, so that a header outside them is garbage rather than
// a recording to allocate gigabytes for.
constexpr std::uint32_t kMinSamplingRate = 1'000'000;
constexpr std::uint32_t kMaxSamplingRate = 100'000'000;
constexpr std::uint32_t kMaxBytesPerLine = 8192;
constexpr std::uint32_t kMaxLinesPerField = 64;
constexpr std::uint32_t kMaxLineNumber = 625;

// Least significant byte first, whatever the host's byte order: 40000 (0x9C40) is written as 40 9C
// 00 00.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Checks no bounds: the caller must make sure that four bytes are there from `at` on.
std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

}  // namespace

// Eight magic bytes and ten 32-bit fields make up kRawHeaderBytes. DecodeRawHeader reads the
// fields at fixed offsets, so a change of order here needs the same change there.
std::vector<std::uint8_t> EncodeRawHeader(const SamplingParameters& sampling) {
  std::vector<std::uint8_t> header(std::begin(kRawMagic), std::end(kRawMagic));
  Put32(header, kRawHeaderBytes);
  Put32(header, sampling.sampling_rate_hz);
  Put32(header, sampling.bytes_per_line);
  Put32(header, sampling.offset);
  Put32(header, sampling.start[0]);
  Put32(header, sampling.start[1]);
  Put32(header, sampling.count[0]);
  Put32(header, sampling.count[1]);
  Put32(header, (sampling.interlaced ? kInterlacedFlag : 0) |
                    (sampling.synchronous ? kSynchronousFlag : 0));
  Put32(header, kFramePeriodUs);
  return header;
}

bool LooksLikeRawRecording(std::span<const std::uint8_t> start) {
  // A file cut inside the magic still counts, so that it is reported as truncated.
  const std::size_t compared = std::min(start.size(), sizeof kRawMagic);
  return compared > 0 && std::memcmp(start.data(), kRawMagic, compared) == 0;
}

// A start of 564 bytes is checked at 0, 188 and 376; one no longer than a packet passes on its
// first byte alone.
bool LooksLikeTransportStream(std::span<const std::uint8_t> start) {
  if (start.empty() || start[0] != kTsSync) return false;
  for (std::size_t at = kTsPacketBytes; at < start.size(); at += kTsPacketBytes) {
    if (start[at] != kTsSync) return false;
  }
  return true;
}

std::optional<SamplingParameters> DecodeRawHeader(std::span<const std::uint8_t> header,
                                                  std::string& error) {
  // The length is checked first because the Get32 calls below read up to byte 47.
  if (header.size() < kRawHeaderBytes) {
    error = "truncated: its header is " + std::to_string(header.size()) + " of " +
            std::to_string(kRawHeaderBytes) + " bytes";
    return std::nullopt;
  }
  if (!LooksLikeRawRecording(header)) {
    error = "not a raw recording (no header)";
    return std::nullopt;
  }
  SamplingParameters sampling;
  const std::uint32_t header_bytes = Get32(header, 8);
  sampling.sampling_rate_hz = Get32(header, 12);
  sampling.bytes_per_line = Get32(header, 16);
  sampling.offset = Get32(header, 20);
  sampling.start = {Get32(header, 24), Get32(header, 28)};
  sampling.count = {Get32(header, 32), Get32(header, 36)};
  const std::uint32_t flags = Get32(header, 40);
  const std::uint32_t frame_period_us = Get32(header, 44);
  sampling.interlaced = (flags & kInterlacedFlag) != 0;
  sampling.synchronous = (flags & kSynchronousFlag) != 0;
  const auto bad = [&error](const std::string& what) {
    error = "garbage header: " + what;
    return std::nullopt;
  };
  if (header_bytes != kRawHeaderBytes) return bad("header size " + std::to_string(header_bytes));
  if (sampling.sampling_rate_hz < kMinSamplingRate ||
      sampling.sampling_rate_hz > kMaxSamplingRate) {
    return bad("sampling rate " + std::to_string(sampling.sampling_rate_hz) + " Hz");
  }
  if (sampling.bytes_per_line == 0 || sampling.bytes_per_line > kMaxBytesPerLine) {
    return bad(std::to_string(sampling.bytes_per_line) + " bytes a line");
  }
  if (sampling.offset > kMaxBytesPerLine) return bad("offset " + std::to_string(sampling.offset));
  for (int field = 0; field < 2; ++field) {
    // start + count is one past the last line: start 609 with 17 lines ends at 625 and passes,
    // start 610 does not. A field without lines may have any start.
    if (sampling.count[field] > kMaxLinesPerField ||
        (sampling.count[field] > 0 &&
         (sampling.start[field] == 0 ||
          sampling.start[field] + sampling.count[field] > kMaxLineNumber + 1))) {
      return bad("lines " + std::to_string(sampling.start[field]) + " + " +
                 std::to_string(sampling.count[field]) + " of field " + std::to_string(field + 1));
    }
  }
  if (sampling.Lines() == 0) return bad("no lines");
  if ((flags & ~(kInterlacedFlag | kSynchronousFlag)) != 0)
    return bad("flags " + std::to_string(flags));
  if (frame_period_us != kFramePeriodUs) {
    return bad("frame period " + std::to_string(frame_period_us) + " us, not 40000");
  }
  return sampling;
}

bool TsPesExtractor::Feed(std::span<const std::uint8_t, kTsPacketBytes> packet,
                          std::string& error) {
  if (packet[0] != kTsSync) {
    error = "lost transport stream sync";
    return false;
  }
  // Bytes 1 and 2 of 0x41 0x00 mean a unit start on PID 0x100: 0x40 is the flag, and the low five
  // bits are the top of the 13-bit PID.
  const bool unit_start = (packet[1] & 0x40) != 0;
  const unsigned pid = ((packet[1] & 0x1F) << 8) | packet[2];
  const unsigned adaptation = (packet[3] >> 4) & 3;
  std::size_t payload = 4;
  if (adaptation == 2 || adaptation == 0) return true;  // no payload
  // The adaptation field is a length byte and that many more: a length of 7 puts the payload at
  // byte 12, and 183 leaves none.
  if (adaptation == 3) payload += 1 + packet[4];
  if (payload >= kTsPacketBytes) return true;
  const std::span<const std::uint8_t> bytes = packet.subspan(payload);
  if (!pid_) {
    // PES start code, private stream 1, then a data identifier of EBU data after its header.
    if (!unit_start || bytes.size() < 10 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1 ||
        bytes[3] != 0xBD) {
      return true;
    }
    // Byte 8 is the length of the optional header fields, so 36 puts the identifier at byte 45. It
    // has to lie in this same packet for the PID to be chosen.
    const std::size_t identifier_at = 9u + bytes[8];
    if (identifier_at >= bytes.size() || bytes[identifier_at] < 0x10 ||
        bytes[identifier_at] > 0x1F) {
      return true;
    }
    pid_ = pid;
  }
  if (pid != *pid_) return true;
  // A continuation with nothing open has no start to join, so it is dropped.
  if (unit_start) {
    Finish();
    open_.assign(bytes.begin(), bytes.end());
  } else if (!open_.empty()) {
    open_.insert(open_.end(), bytes.begin(), bytes.end());
  }
  return true;
}

void TsPesExtractor::Finish() {
  if (open_.size() >= 6) {
    // PES_packet_length (0 means unbounded) tells where it ends; what TS stuffing follows goes.
    const std::size_t length = (std::size_t{open_[4]} << 8) | open_[5];
    if (length == 0) {
      completed_.push_back(std::move(open_));
    } else if (open_.size() >= length + 6) {
      // The length does not count the six bytes up to its own end: 178 keeps 184 bytes. A packet
      // that has gathered fewer is incomplete and goes with the clear below.
      open_.resize(length + 6);
      completed_.push_back(std::move(open_));
    }
  }
  open_.clear();
}

std::vector<std::vector<std::uint8_t>> TsPesExtractor::TakeCompleted() {
  return std::exchange(completed_, {});
}

}  // namespace lvsim::vbi
