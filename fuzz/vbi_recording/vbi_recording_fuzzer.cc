// libFuzzer target of the recording reader and the decoder behind it: any bytes give a source or
// a refusal that says why, and a source's frames decode without a crash.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "sim/vbi/recording_source.h"
#include "sim/vbi/signal_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto stream = std::make_unique<std::istringstream>(
      std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
  const std::unique_ptr<lvsim::vbi::SignalSource> source =
      lvsim::vbi::OpenRecordingStream(std::move(stream), "fuzz", error);
  if (!source) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  lvsim::vbi::DecoderListener listener;
  lvsim::vbi::SignalDecoder decoder(listener);
  lvsim::vbi::Frame frame;
  // More frames than a small input holds, so that its loop back to the start runs too.
  for (int i = 0; i < 40; ++i) {
    if (!source->ReadFrame(frame, error)) {
      if (error.empty()) __builtin_trap();
      continue;
    }
    if (!frame.samples.empty() && frame.samples.size() != frame.sampling.FrameBytes()) {
      __builtin_trap();
    }
    decoder.Feed(frame);
  }
  const lvsim::vbi::DecoderCounts& counts = decoder.Counts();
  if (counts.frames != 40 || counts.BitErrorRate() < 0 || counts.BitErrorRate() > 2) {
    __builtin_trap();
  }
  return 0;
}
