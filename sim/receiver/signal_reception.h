// Reception of the broadcaster in use from its channel's signal: what the decoder finds, its
// files kept in the broadcaster's folder, and the counts the client library reports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win_types.h"
#include "sim/receiver/received_files.h"
#include "sim/receiver/receiver_settings.h"
#include "sim/receiver/tuned_signal.h"

namespace lvsim {

// Totals of a reception.
struct ReceptionCounts {
  std::uint64_t files_received = 0;
  std::uint64_t files_lost = 0;
  std::uint64_t stream_bytes = 0;
  double bit_error_rate = 0;  // of the signal as it was last measured

  // Adds the counts of a later reception, whose rate is the one measured last.
  ReceptionCounts& operator+=(const ReceptionCounts& later);
};

class CSignalReception final : public vbi::DecoderListener {
 public:
  // Channel `channel`'s `signal`, whose files go to the folder of the acronym its service header
  // gives, or of `acronym` (the table's) before the header came.
  CSignalReception(std::uint16_t channel, ChannelSignal signal, std::string acronym,
                   CSignalProblems& problems, CReceivedFiles& files);
  ~CSignalReception() override;

  // One step of reception: opens the signal when it is not open (one that cannot be had is tried
  // again after a second), then takes the next frame in its turn, decoding it only with
  // `decode` (the disk guard pauses reception so). False once `stop` was signalled.
  bool Step(win::HANDLE stop, bool decode);
  // Totals of this reception; a bit error rate of 0 until the signal was measured.
  ReceptionCounts Counts() const;

  // What the decoder finds.
  void OnFileReceived(const vbi::ReceivedFile& file) override;

 private:
  const std::uint16_t channel_;
  const ChannelSignal signal_;
  const std::string acronym_;
  CSignalProblems& problems_;
  CReceivedFiles& files_;
  std::unique_ptr<CTunedSignal> tuned_;
  std::uint64_t files_unkept_ = 0;  // decoded whole but not written: counted lost
  std::string last_store_problem_;  // said already
};

}  // namespace lvsim
