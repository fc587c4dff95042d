// Opening a recording from any stream of its bytes: OpenRecording's core, which the fuzz target
// drives from memory.
#pragma once

#include <istream>
#include <memory>
#include <string>

#include "sim/vbi/signal_decoder.h"

namespace lvsim::vbi {

// `name` names the recording in Describe() and in messages. The stream must be seekable.
std::unique_ptr<SignalSource> OpenRecordingStream(std::unique_ptr<std::istream> stream,
                                                  const std::string& name, std::string& error);

}  // namespace lvsim::vbi
