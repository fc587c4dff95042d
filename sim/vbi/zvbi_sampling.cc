/*
 * Copies the simulator's sampling parameters into a libzvbi raw decoder context and back. The
 * constructor initialises the context and then fills it, the destructor releases it, and
 * FromZvbiSampling reads the same fields out again, so a round trip keeps them as long as each
 * number fits an int.
 */
#include "sim/vbi/zvbi_sampling.h"

namespace lvsim::vbi {

ZvbiSampling::ZvbiSampling(const SamplingParameters& sampling) {
  // Has to come first: it clears the context and sets up its mutex, so fields assigned earlier
  // would be lost.
  vbi_raw_decoder_init(&parameters);
  // Fixed here, like the pixel format, and not carried back by FromZvbiSampling.
  parameters.scanning = 625;
  parameters.sampling_format = VBI_PIXFMT_YUV420;  // for raw VBI: one 8-bit luma sample a byte
  parameters.sampling_rate = static_cast<int>(sampling.sampling_rate_hz);
  parameters.bytes_per_line = static_cast<int>(sampling.bytes_per_line);
  parameters.offset = static_cast<int>(sampling.offset);
  for (int field = 0; field < 2; ++field) {
    parameters.start[field] = static_cast<int>(sampling.start[field]);
    parameters.count[field] = static_cast<int>(sampling.count[field]);
  }
  parameters.interlaced = sampling.interlaced;
  parameters.synchronous = sampling.synchronous;
}

ZvbiSampling::~ZvbiSampling() {
  vbi_raw_decoder_destroy(&parameters);
}

SamplingParameters FromZvbiSampling(const vbi_raw_decoder& parameters) {
  SamplingParameters sampling;
  sampling.sampling_rate_hz = static_cast<std::uint32_t>(parameters.sampling_rate);
  sampling.bytes_per_line = static_cast<std::uint32_t>(parameters.bytes_per_line);
  sampling.offset = static_cast<std::uint32_t>(parameters.offset);
  for (int field = 0; field < 2; ++field) {
    sampling.start[field] = static_cast<std::uint32_t>(parameters.start[field]);
    sampling.count[field] = static_cast<std::uint32_t>(parameters.count[field]);
  }
  sampling.interlaced = parameters.interlaced != 0;
  sampling.synchronous = parameters.synchronous != 0;
  return sampling;
}

}  // namespace lvsim::vbi
