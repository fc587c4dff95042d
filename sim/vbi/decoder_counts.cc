// What every build of the decoder says of its counts and states, with libzvbi or without.
#include "sim/vbi/signal_decoder.h"

namespace lvsim::vbi {

double DecoderCounts::BitErrorRate() const {
  if (bits_seen == 0) return 0.0;
  // A corrected byte held one wrong bit, a failed Hamming byte at least two, a failed parity
  // byte one (an odd number, most likely one).
  const std::uint64_t errors = hamming_corrections + 2 * hamming_failures + parity_failures;
  return static_cast<double>(errors) / static_cast<double>(bits_seen);
}

const char* Describe(SignalState state) {
  switch (state) {
    case SignalState::kNoFrames:
      return "no frames yet";
    case SignalState::kNoTeletext:
      return "no teletext in this signal";
    case SignalState::kNoService:
      return "teletext without a data service";
    case SignalState::kDataService:
      return "a data service";
  }
  return "?";
}

}  // namespace lvsim::vbi
