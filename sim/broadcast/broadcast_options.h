// lumivox-broadcast's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/vbi/signal_encoder.h"

namespace lvsim::broadcast {

struct BroadcastOptions {
  std::string output;
  unsigned seconds = 0;
  std::string acronym;
  std::uint16_t network_id = 0;
  std::optional<std::string> files;
  std::uint32_t stream_bytes_per_second = 0;
  double bit_error_rate = 0;
  unsigned noise = 0;
  vbi::RecordingFormat format = vbi::RecordingFormat::kRaw;
  bool realtime = false;
  unsigned repetitions = 3;
  unsigned seed = 1;
};

extern const char kUsage[];

// The options of `arguments` (without the program name), or nullopt with `error` saying what is
// wrong with them.
std::optional<BroadcastOptions> ParseOptions(const std::vector<std::string>& arguments,
                                             std::string& error);

}  // namespace lvsim::broadcast
