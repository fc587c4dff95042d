// libzvbi's raw slicing alone, with nothing of ours after it: the yardstick the decoder's cost is
// measured against.
#pragma once

#include <memory>

#include "sim/vbi/signal_decoder.h"

namespace lvsim::vbi {

class BareSlicer {
 public:
  explicit BareSlicer(const SamplingParameters& sampling);
  ~BareSlicer();
  BareSlicer(const BareSlicer&) = delete;
  BareSlicer& operator=(const BareSlicer&) = delete;

  // The teletext lines libzvbi slices out of the frame's samples.
  int Slice(const Frame& frame);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lvsim::vbi
