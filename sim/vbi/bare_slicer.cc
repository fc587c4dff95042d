/*
 * Wraps a libzvbi raw decoder set up for 625-line Teletext B alone, and gives back the number of
 * lines it slices from a frame, discarding their contents.
 */
#include "sim/vbi/bare_slicer.h"

#include "sim/vbi/zvbi_sampling.h"

namespace lvsim::vbi {

struct BareSlicer::Impl {
  explicit Impl(const SamplingParameters& sampling) : slicer(sampling) {
    vbi_raw_decoder_add_services(&slicer.parameters, VBI_SLICED_TELETEXT_B_625, 0);
  }
  ZvbiSampling slicer;
  vbi_sliced sliced[64];
};

BareSlicer::BareSlicer(const SamplingParameters& sampling)
    : impl_(std::make_unique<Impl>(sampling)) {}

BareSlicer::~BareSlicer() = default;

int BareSlicer::Slice(const Frame& frame) {
  // vbi_raw_decode takes a pointer to non-const samples, hence the cast.
  return vbi_raw_decode(&impl_->slicer.parameters, const_cast<std::uint8_t*>(frame.samples.data()),
                        impl_->sliced);
}

}  // namespace lvsim::vbi
