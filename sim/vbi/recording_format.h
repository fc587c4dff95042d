// The two recording forms on disk: our raw container (a header with the sampling parameters, then
// frames of raw 8-bit samples) and a DVB transport stream's 188-byte packets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/vbi/signal_decoder.h"

namespace lvsim::vbi {

inline constexpr char kRawMagic[8] = {'L', 'V', 'X', 'V', 'B', 'I', 'R', '1'};
inline constexpr std::size_t kRawHeaderBytes = 48;
inline constexpr std::size_t kTsPacketBytes = 188;
inline constexpr std::uint8_t kTsSync = 0x47;
// Where our transport streams carry the teletext.
inline constexpr unsigned kTeletextPid = 0x100;

std::vector<std::uint8_t> EncodeRawHeader(const SamplingParameters& sampling);
// The sampling parameters of a raw recording's header, or nullopt with `error` saying what is
// wrong with it (a header it cannot be: garbage; one it does not support: which field).
std::optional<SamplingParameters> DecodeRawHeader(std::span<const std::uint8_t> header,
                                                  std::string& error);

bool LooksLikeRawRecording(std::span<const std::uint8_t> start);
bool LooksLikeTransportStream(std::span<const std::uint8_t> start);

// Gathers the PES packets of one PID out of a transport stream, in order. The PID is the first
// that opens a private-stream-1 PES of EBU data (EN 301 775), unless given.
class TsPesExtractor {
 public:
  // One packet; false with `error` on a packet that is not one (lost sync).
  bool Feed(std::span<const std::uint8_t, kTsPacketBytes> packet, std::string& error);
  // The PES packets completed so far, taken out.
  std::vector<std::vector<std::uint8_t>> TakeCompleted();
  // The PES packet still open when the stream ended, if it came whole.
  void Finish();

 private:
  std::optional<unsigned> pid_;
  std::vector<std::uint8_t> open_;
  std::vector<std::vector<std::uint8_t>> completed_;
};

}  // namespace lvsim::vbi
