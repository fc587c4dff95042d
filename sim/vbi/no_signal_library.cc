// The signal seam where libzvbi is not to be had (the Windows build: Debian ships no MinGW build
// of it). No recording or device can be opened, each refusal saying why, so that every channel
// of a signal counts as having none, and the receiver's made-up broadcasters work as everywhere.
#include "sim/vbi/signal_decoder.h"

namespace lvsim::vbi {
namespace {

const char kNoLibrary[] = ": real signals are not received by this build (it has no libzvbi)";

}  // namespace

std::unique_ptr<SignalSource> OpenRecording(const std::filesystem::path& path, std::string& error) {
  error = "recording " + path.string() + kNoLibrary;
  return nullptr;
}

std::unique_ptr<SignalSource> OpenDevice(const std::string& vbi_device, std::uint32_t frequency_khz,
                                         std::string& error) {
  error = "device " + vbi_device + " at " + std::to_string(frequency_khz) + " kHz" + kNoLibrary;
  return nullptr;
}

// Without a source nothing is ever fed; a decoder only counts the frames it is given.
struct SignalDecoder::Impl {
  DecoderCounts counts;
  ServiceHeader header;
};

SignalDecoder::SignalDecoder(DecoderListener&) : impl_(std::make_unique<Impl>()) {}

SignalDecoder::~SignalDecoder() = default;

void SignalDecoder::Feed(const Frame&) {
  ++impl_->counts.frames;
}

const DecoderCounts& SignalDecoder::Counts() const {
  return impl_->counts;
}

SignalState SignalDecoder::State() const {
  return impl_->counts.frames == 0 ? SignalState::kNoFrames : SignalState::kNoTeletext;
}

std::uint16_t SignalDecoder::NetworkId() const {
  return 0;
}

const ServiceHeader& SignalDecoder::Header() const {
  return impl_->header;
}

}  // namespace lvsim::vbi
