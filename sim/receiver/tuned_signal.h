// A channel's signal as the receiver listens to it: the frames of its recording or device, each
// in its turn, through the data service's decoder; and the receiver's word on a channel whose
// signal cannot be had, said once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win_types.h"
#include "sim/receiver/receiver_settings.h"
#include "sim/vbi/signal_decoder.h"

namespace lvsim {

class CTunedSignal {
 public:
  // Opens the signal (a relative recording below the current directory, the installation
  // directory); nullptr, with the reason in `problem`, when it cannot be had.
  static std::unique_ptr<CTunedSignal> Open(const ChannelSignal& signal,
                                            vbi::DecoderListener& listener, std::string* problem);

  enum class Step {
    kFrame,       // a frame was read (and decoded, when asked to)
    kDeadline,    // the deadline came before the next frame's turn
    kStopped,     // one of the handles was signalled
    kUnreadable,  // no frame could be had: `problem` says why
  };
  // Waits for the next frame's turn (a recording's frames come 25 a second on the platform clock,
  // a device's as it delivers them), at most until `until_ms` (platform::ClockNowMs) or one of
  // `stops` (`count` of them, at least one) is signalled, then reads the frame and, with `decode`,
  // decodes it. A reader that falls behind takes the next frame at once rather than catching up in
  // a burst.
  Step Next(const win::HANDLE* stops, win::DWORD count, std::uint64_t until_ms, bool decode,
            std::string* problem);

  const vbi::SignalDecoder& Decoder() const { return decoder_; }
  std::string Describe() const { return source_->Describe(); }

 private:
  CTunedSignal(std::unique_ptr<vbi::SignalSource> source, vbi::DecoderListener& listener);

  std::unique_ptr<vbi::SignalSource> source_;
  vbi::SignalDecoder decoder_;
  vbi::Frame frame_;
  std::uint64_t next_frame_ms_;
};

// The receiver's standard error about the signals of channels: each channel's problem is said
// once, and again only when it changes or after the channel worked in between.
class CSignalProblems {
 public:
  void Say(std::uint16_t channel, const std::string& problem);
  void Clear(std::uint16_t channel);

 private:
  std::mutex mutex_;
  std::map<std::uint16_t, std::string> said_;  // guarded by mutex_
};

}  // namespace lvsim
