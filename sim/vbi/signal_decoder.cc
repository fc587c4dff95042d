/*
 * Takes frames apart into teletext packets and acts on them by address: network identification is
 * decoded here, data lines go through libzvbi's demultiplexer to the reassembly, and other packets
 * are only counted. Feed drives this synchronously. Raw samples are sliced first, lines that came
 * ready sliced follow, and both end in OnPacket, so listener calls happen before Feed returns.
 * State is worked out on demand from the counts and the decoded results.
 */
#include "sim/vbi/signal_decoder.h"

#include <libzvbi.h>

#include <optional>

#include "sim/vbi/data_service.h"
#include "sim/vbi/teletext_packets.h"
#include "sim/vbi/zvbi_sampling.h"

namespace lvsim::vbi {
namespace {

// The most teletext lines a frame can hold (lines 6-22 and 318-335 of a 625-line frame), with
// room for a capture that samples every line it may.
constexpr std::size_t kMaxSlicedLines = 64;
constexpr unsigned kNetworkMagazine = 0;  // magazine 8 is sent as 0
constexpr unsigned kNetworkPacket = 30;
constexpr unsigned kNetworkIdConfirmations = 3;

}  // namespace

// libzvbi keeps this object's address as its callback context, so an Impl must stay where it was
// built; SignalDecoder holds it by pointer and cannot be copied.
struct SignalDecoder::Impl {
  explicit Impl(DecoderListener& listener) : listener(listener), reassembly(listener, counts) {
    demux = vbi_idl_a_demux_new(kDataChannel, kServicePacketAddress, &Impl::OnDataLine, this);
  }
  ~Impl() { vbi_idl_demux_delete(demux); }

  static vbi_bool OnDataLine(vbi_idl_demux*, const uint8_t* bytes, unsigned size, unsigned,
                             void* self) {
    static_cast<Impl*>(self)->reassembly.OnLineData(std::span(bytes, size));
    return TRUE;
  }

  // Counts all 8 bits whether or not the byte decodes, so callers also use it on bytes whose value
  // they ignore, purely to measure signal quality. A failed byte has nibble -1, which must be
  // tested before any cast to unsigned.
  HammingDecoded Hamming(std::uint8_t byte) {
    const HammingDecoded decoded = DecodeHamming84(byte);
    counts.bits_seen += 8;
    if (decoded.check == ByteCheck::kCorrected) ++counts.hamming_corrections;
    if (decoded.check == ByteCheck::kFailed) ++counts.hamming_failures;
    return decoded;
  }
  void Parity(std::uint8_t byte) {
    counts.bits_seen += 8;
    if (CheckOddParity(byte) == ByteCheck::kFailed) ++counts.parity_failures;
  }

  void OnPacket(const std::uint8_t* data) {
    ++counts.teletext_packets;
    const HammingDecoded low = Hamming(data[0]);
    const HammingDecoded high = Hamming(data[1]);
    // The packet is already counted at this point, so a line with an unreadable address still
    // moves State past kNoTeletext.
    if (low.nibble < 0 || high.nibble < 0) return;
    const unsigned magazine = static_cast<unsigned>(low.nibble) & 7;
    const unsigned packet =
        (static_cast<unsigned>(low.nibble) >> 3) | (static_cast<unsigned>(high.nibble) << 1);
    // The low nibble holds three magazine bits and the packet number's lowest bit, the high nibble
    // the other four: nibbles 0 and 15 give magazine 0, packet 30. The data branch compares the
    // whole low nibble, so packet 31 of magazine 1, whose low nibble is 9, does not match.
    if (magazine == kNetworkMagazine && packet == kNetworkPacket) {
      OnNetworkPacket(data);
    } else if (packet >= 30 && static_cast<unsigned>(low.nibble) == kDataChannel) {
      OnDataPacket(data);
    }
  }

  // Reads the CNI and feeds the error counts. A format 1 packet adds 29 checked bytes, 232 bits:
  // two of address, one designation, six more Hamming bytes and twenty of status text. The two CNI
  // bytes are left out because they carry no check. They arrive bit-reversed: 0x80, 0x40 gives
  // 0x0102.
  void OnNetworkPacket(const std::uint8_t* data) {
    const HammingDecoded designation = Hamming(data[2]);
    if (designation.nibble < 0 || designation.nibble > 1) return;  // not format 1
    for (unsigned i = 3; i <= 8; ++i) Hamming(data[i]);
    for (unsigned i = 0; i < kStatusDisplayBytes; ++i) Parity(data[kStatusDisplayOffset + i]);
    // The CNI ourselves, not through libzvbi: its packet 8/30 code is GPL-2 only, not LGPL.
    const unsigned cni = (unsigned{ReverseBits(data[kNetworkIdOffset])} << 8) |
                         ReverseBits(data[kNetworkIdOffset + 1]);
    // The CNI has no code of its own against errors: believe it once it came alike in a row of
    // packets, which a noisy line does not repeat by chance.
    const auto candidate = static_cast<std::uint16_t>(cni);
    // A differing value restarts the run at 1: A, A, B, A counts 1, 2, 1, 1 and confirms nothing,
    // while A, A, A confirms A on the third packet.
    agreeing_packets = candidate == last_network_id ? agreeing_packets + 1 : 1;
    last_network_id = candidate;
    // The flag is tested apart from the value because network_id starts at 0, so a confirmed CNI
    // of 0 would otherwise go unreported. Later repeats of the same CNI stay silent.
    if (agreeing_packets >= kNetworkIdConfirmations &&
        (!have_network_id || candidate != network_id)) {
      have_network_id = true;
      network_id = candidate;
      listener.OnNetworkId(network_id);
    }
  }

  // The Hamming checks here serve the counts alone; the demultiplexer gets the untouched packet
  // and decodes it itself. The low three bits of the length nibble say how many address nibbles
  // follow.
  void OnDataPacket(const std::uint8_t* data) {
    Hamming(data[2]);
    const HammingDecoded address_length = Hamming(data[3]);
    if (address_length.nibble >= 0) {
      const unsigned nibbles = static_cast<unsigned>(address_length.nibble) & 7;
      for (unsigned i = 0; i < nibbles && 4 + i < 42; ++i) Hamming(data[4 + i]);
    }
    // Without a demultiplexer (libzvbi had no memory for one) the lines still count, unread.
    if (demux != nullptr) vbi_idl_demux_feed(demux, data);
  }

  void SliceRaw(const Frame& frame) {
    // A frame whose buffer does not match its sampling is dropped without a report, though Feed
    // has counted it. The line limit also protects `sliced`, since libzvbi can write one entry for
    // each sampled line.
    if (frame.samples.size() != frame.sampling.FrameBytes() || frame.sampling.Lines() == 0 ||
        frame.sampling.Lines() > kMaxSlicedLines) {
      return;
    }
    // The slicer is kept from frame to frame and rebuilt only when the sampling changes; `slicing`
    // records what it was built for.
    if (!slicer || slicing != frame.sampling) {
      slicer.reset();
      slicer.emplace(frame.sampling);
      slicing = frame.sampling;
      vbi_raw_decoder_add_services(&slicer->parameters, VBI_SLICED_TELETEXT_B_625, 0);
    }
    // libzvbi reads the samples only; its signature predates const.
    const int lines = vbi_raw_decode(&slicer->parameters,
                                     const_cast<std::uint8_t*>(frame.samples.data()), sliced);
    for (int i = 0; i < lines; ++i) {
      // The teletext constant is a mask covering more than one service bit, hence a bit test and
      // not a comparison.
      if (sliced[i].id & VBI_SLICED_TELETEXT_B_625) OnPacket(sliced[i].data);
    }
  }

  DecoderListener& listener;
  DecoderCounts counts;
  DataServiceReassembly reassembly;
  vbi_idl_demux* demux = nullptr;
  std::optional<ZvbiSampling> slicer;
  SamplingParameters slicing;
  vbi_sliced sliced[kMaxSlicedLines];
  bool have_network_id = false;
  std::uint16_t network_id = 0;
  std::uint16_t last_network_id = 0;
  unsigned agreeing_packets = 0;
};

SignalDecoder::SignalDecoder(DecoderListener& listener) : impl_(std::make_unique<Impl>(listener)) {}

SignalDecoder::~SignalDecoder() = default;

void SignalDecoder::Feed(const Frame& frame) {
  ++impl_->counts.frames;
  if (!frame.samples.empty()) impl_->SliceRaw(frame);
  for (const SlicedLine& line : frame.sliced) impl_->OnPacket(line.data.data());
}

const DecoderCounts& SignalDecoder::Counts() const {
  return impl_->counts;
}

// The tests run from least to most found, so the order matters. A network id without a service
// header, or the reverse, still reads as kNoService.
SignalState SignalDecoder::State() const {
  if (impl_->counts.frames == 0) return SignalState::kNoFrames;
  if (impl_->counts.teletext_packets == 0) return SignalState::kNoTeletext;
  if (impl_->have_network_id && !impl_->reassembly.Header().acronym.empty()) {
    return SignalState::kDataService;
  }
  return SignalState::kNoService;
}

std::uint16_t SignalDecoder::NetworkId() const {
  return impl_->network_id;
}

const ServiceHeader& SignalDecoder::Header() const {
  return impl_->reassembly.Header();
}

}  // namespace lvsim::vbi
