// libzvbi's form of our sampling parameters, for the sources of lvvbi only (it names libzvbi).
#pragma once

#include <libzvbi.h>

#include "sim/vbi/signal_decoder.h"

namespace lvsim::vbi {

// A raw decoder context that holds the parameters: libzvbi draws and slices with it. It owns a
// mutex inside, so it stays where it was made.
struct ZvbiSampling {
  explicit ZvbiSampling(const SamplingParameters& sampling);
  ~ZvbiSampling();
  ZvbiSampling(const ZvbiSampling&) = delete;
  ZvbiSampling& operator=(const ZvbiSampling&) = delete;

  vbi_raw_decoder parameters;
};

SamplingParameters FromZvbiSampling(const vbi_raw_decoder& parameters);

}  // namespace lvsim::vbi
