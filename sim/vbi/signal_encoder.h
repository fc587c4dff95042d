// The broadcaster's view of the signal: teletext packets in, a recording out (raw samples as
// libzvbi's simulator draws them, or a DVB transport stream). libzvbi stays behind this header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "sim/vbi/signal_decoder.h"

namespace lvsim::vbi {

enum class RecordingFormat { kRaw, kTransportStream };

// The lines a broadcast uses: teletext lines 7-22 of both fields, sampled as libzvbi samples
// teletext on a 625-line signal.
SamplingParameters BroadcastSampling();

struct RecordingOptions {
  RecordingFormat format = RecordingFormat::kRaw;
  unsigned noise_amplitude = 0;  // raw only: vbi_raw_add_noise's amplitude, 0 for none
  unsigned seed = 1;
};

class RecordingWriter {
 public:
  virtual ~RecordingWriter() = default;
  // One frame: the packets on their lines (lines of BroadcastSampling, each at most once).
  virtual bool WriteFrame(std::span<const SlicedLine> lines, std::string& error) = 0;
  // Everything written out; false with `error` when it could not be.
  virtual bool Close(std::string& error) = 0;
};

std::unique_ptr<RecordingWriter> CreateRecordingWriter(const std::filesystem::path& path,
                                                       const RecordingOptions& options,
                                                       std::string& error);

}  // namespace lvsim::vbi
