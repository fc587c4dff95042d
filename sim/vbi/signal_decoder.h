// The receiver's view of a real signal: where the frames come from (a recording or a capture
// device) and what the data service on them carries. libzvbi lives behind this header only; no
// type of it shows here, so the stand-in receiver builds against this seam alone.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lvsim::vbi {

// 25 frames a second: the pace of a 625-line signal, and of every recording.
inline constexpr std::chrono::microseconds kFramePeriod{40000};

// How the raw lines of a frame were sampled: libzvbi's sampling parameters for 8-bit luma
// samples, as a recording's header or a capture device gives them.
struct SamplingParameters {
  std::uint32_t sampling_rate_hz = 0;
  std::uint32_t bytes_per_line = 0;      // one sample a byte
  std::uint32_t offset = 0;              // samples from the line's 0H to the first sample
  std::array<std::uint32_t, 2> start{};  // first line of each field, ITU-R line numbers
  std::array<std::uint32_t, 2> count{};  // lines of each field
  bool interlaced = false;  // the fields' lines alternate in a frame (else field 1, then field 2)
  bool synchronous = true;  // frames arrive in order, none dropped

  std::uint32_t Lines() const { return count[0] + count[1]; }
  std::size_t FrameBytes() const { return std::size_t{Lines()} * bytes_per_line; }
  friend bool operator==(const SamplingParameters&, const SamplingParameters&) = default;
};

// A teletext packet already sliced out of its line (as a transport stream carries it): the 42
// bytes after the clock run-in and framing code.
struct SlicedLine {
  std::uint32_t line = 0;  // ITU-R line number, 0 when unknown
  std::array<std::uint8_t, 42> data{};
};

// One frame of signal: raw samples (a raw recording, a device) or sliced teletext (a transport
// stream). Exactly one of the two is filled.
struct Frame {
  SamplingParameters sampling;        // of samples
  std::vector<std::uint8_t> samples;  // sampling.FrameBytes() bytes
  std::vector<SlicedLine> sliced;
};

// Where frames come from. Reading never sleeps: a recording hands out its next frame at once
// (looping at its end) and its caller paces it on its own clock at kFramePeriod; a device
// delivers at the signal's own pace (Live()), a read waiting up to a few frame periods.
class SignalSource {
 public:
  virtual ~SignalSource() = default;
  // "raw recording /path", "transport stream /path", "device /dev/vbi0 at 479250 kHz".
  virtual std::string Describe() const = 0;
  virtual bool Live() const = 0;
  // The next frame; false, with `error` set to a sentence naming the source and the cause, when
  // no frame can be had (a device that stopped, a recording that became unreadable). The source
  // stays usable: a later read may succeed.
  virtual bool ReadFrame(Frame& frame, std::string& error) = 0;
};

// Opens a recording, telling a raw recording from a transport stream by its content. Missing,
// unreadable, truncated or garbage files give nullptr and a clear `error`; so does a recording
// that holds no frame at all.
std::unique_ptr<SignalSource> OpenRecording(const std::filesystem::path& path, std::string& error);

// Opens a V4L2 VBI device (e.g. /dev/vbi0) for raw teletext capture and tunes the matching video
// device (/dev/video0) to `frequency_khz`. nullptr and a clear `error` when it cannot.
std::unique_ptr<SignalSource> OpenDevice(const std::string& vbi_device, std::uint32_t frequency_khz,
                                         std::string& error);

struct ServiceHeader {
  std::string acronym;        // 1 to 7 characters
  std::uint32_t version = 0;  // the broadcaster's service version
  friend bool operator==(const ServiceHeader&, const ServiceHeader&) = default;
};

// A file of the carousel, delivered only once every block arrived and the CRC-32 over them holds.
// `name` is a plain file name: never empty, "." or "..", and without '/' or NUL.
struct ReceivedFile {
  std::uint32_t file_id = 0;
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// What a decoder reports as it finds it. Each call happens inside SignalDecoder::Feed.
class DecoderListener {
 public:
  virtual ~DecoderListener() = default;
  // The 16-bit CNI of packet 8/30 format 1: once, and again whenever it changes.
  virtual void OnNetworkId(std::uint16_t /*network_id*/) {}
  // Once, and again whenever it changes.
  virtual void OnServiceHeader(const ServiceHeader& /*header*/) {}
  virtual void OnFileReceived(const ReceivedFile& /*file*/) {}
  // The carousel moved past a file before all of it arrived intact. `name` is empty when its
  // header never arrived.
  virtual void OnFileLost(std::uint32_t /*file_id*/, const std::string& /*name*/) {}
  virtual void OnStreamBytes(std::span<const std::uint8_t> /*bytes*/) {}
};

// The decoder's counts since it was made.
struct DecoderCounts {
  std::uint64_t frames = 0;
  std::uint64_t teletext_packets = 0;     // sliced teletext lines
  std::uint64_t bits_seen = 0;            // bits of the protected bytes examined
  std::uint64_t hamming_corrections = 0;  // Hamming 8/4 bytes with one bit corrected
  std::uint64_t hamming_failures = 0;     // Hamming 8/4 bytes beyond correction
  std::uint64_t parity_failures = 0;      // odd-parity bytes that fail
  std::uint64_t files_received = 0;
  std::uint64_t files_lost = 0;
  std::uint64_t stream_bytes = 0;

  // Bit errors found over bits seen (docs/broadcast.md says exactly how); 0 before any bit.
  double BitErrorRate() const;
};

// What a channel turned out to carry, so far.
enum class SignalState {
  kNoFrames,     // nothing fed yet
  kNoTeletext,   // frames, but not one teletext packet in them: no signal for the receiver
  kNoService,    // teletext, but no network id and service header (yet)
  kDataService,  // network id and service header decoded
};
// "no frames yet", "no teletext in this signal", ...
const char* Describe(SignalState state);

// Decodes frames, fed one at a time, into the listener's calls and the counts. One thread feeds it
// and reads what it found; a caller that shows the counts elsewhere copies them out.
class SignalDecoder {
 public:
  explicit SignalDecoder(DecoderListener& listener);
  ~SignalDecoder();
  SignalDecoder(const SignalDecoder&) = delete;
  SignalDecoder& operator=(const SignalDecoder&) = delete;

  void Feed(const Frame& frame);

  const DecoderCounts& Counts() const;
  SignalState State() const;
  // What Feed found so far; empty/0 until found.
  std::uint16_t NetworkId() const;
  const ServiceHeader& Header() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lvsim::vbi
