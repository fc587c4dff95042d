/*
 * Keeps one channel's signal open and moves it on by at most one frame per Step call. Decoding
 * inside a step calls back into OnFileReceived, which hands the finished file to the store and
 * counts it in files_unkept_ when the store refuses it. Counts joins that figure with the
 * decoder's own. Step gives false only once the stop handle is signalled, so a caller can loop on
 * it; a signal that fails costs a pause and then gives true.
 */
#include "sim/receiver/signal_reception.h"

#include <cstdio>
#include <utility>

#include "platform/clock.h"
#include "platform/kernel/kernel_objects.h"
#include "sim/receiver/receiver_rules.h"

namespace lvsim {
namespace {

// How long a signal that cannot be had rests before it is tried again.
constexpr win::DWORD kReopenAfterMs = 1000;

}  // namespace

ReceptionCounts& ReceptionCounts::operator+=(const ReceptionCounts& later) {
  files_received += later.files_received;
  files_lost += later.files_lost;
  stream_bytes += later.stream_bytes;
  bit_error_rate = later.bit_error_rate;
  return *this;
}

CSignalReception::CSignalReception(std::uint16_t channel, ChannelSignal signal, std::string acronym,
                                   CSignalProblems& problems, CReceivedFiles& files)
    : channel_(channel),
      signal_(std::move(signal)),
      acronym_(std::move(acronym)),
      problems_(problems),
      files_(files) {}

CSignalReception::~CSignalReception() = default;

bool CSignalReception::Step(win::HANDLE stop, bool decode) {
  std::string problem;
  // Opened once and then kept, even after a failed read: the decoder and its counts live in
  // tuned_, and a new one would start them from zero.
  if (tuned_ == nullptr) {
    tuned_ = CTunedSignal::Open(signal_, *this, &problem);
    if (tuned_ == nullptr) {
      problems_.Say(channel_, problem);
      // The pause is a wait on `stop`, so a stop cuts it short.
      return win::WaitForSingleObject(stop, kReopenAfterMs) == win::WAIT_TIMEOUT;
    }
  }
  // UINT64_MAX leaves no deadline to reach: a frame, a stop or a failed read ends the call.
  switch (tuned_->Next(&stop, 1, UINT64_MAX, decode, &problem)) {
    case CTunedSignal::Step::kStopped:
      return false;
    case CTunedSignal::Step::kUnreadable:
      problems_.Say(channel_, problem);
      return win::WaitForSingleObject(stop, kReopenAfterMs) == win::WAIT_TIMEOUT;
    case CTunedSignal::Step::kFrame:
    case CTunedSignal::Step::kDeadline:
      // kNoFrames falls through both branches, so a problem said earlier is not cleared before
      // decoding has shown anything.
      if (tuned_->Decoder().State() == vbi::SignalState::kNoTeletext) {
        problems_.Say(channel_,
                      tuned_->Describe() + ": " + vbi::Describe(vbi::SignalState::kNoTeletext));
      } else if (tuned_->Decoder().State() != vbi::SignalState::kNoFrames) {
        problems_.Clear(channel_);
      }
      return true;
  }
  return true;
}

ReceptionCounts CSignalReception::Counts() const {
  if (tuned_ == nullptr) return {};
  const vbi::DecoderCounts& decoded = tuned_->Decoder().Counts();
  // An unkept file moves from received to lost: 10 decoded, 2 lost and 3 unkept give 7 received
  // and 5 lost.
  return {decoded.files_received - files_unkept_, decoded.files_lost + files_unkept_,
          decoded.stream_bytes, decoded.BitErrorRate()};
}

void CSignalReception::OnFileReceived(const vbi::ReceivedFile& file) {
  std::string stored_as, problem;
  // The signal's own acronym once its header came: a table from before may name it otherwise.
  const std::string& header_acronym = tuned_->Decoder().Header().acronym;
  const std::string& acronym = IsTableAcronym(header_acronym) ? header_acronym : acronym_;
  if (!files_.Store(acronym, file.name, file.bytes, &stored_as, &problem)) {
    ++files_unkept_;
    // Once for a full disk, not once a file.
    if (problem != last_store_problem_) {
      std::fprintf(stderr,
                   "LvoxRcvr.exe: the received file \"%s\" is lost, and so is every one "
                   "after it until this changes: %s\n",
                   stored_as.c_str(), problem.c_str());
    }
    last_store_problem_ = problem;
    return;
  }
  // Forgotten after a success, so the same problem is said again if it comes back.
  last_store_problem_.clear();
  // Only the safe name is shown: the signal's own may hold a terminal's control characters.
  if (stored_as != file.name) {
    std::fprintf(stderr,
                 "LvoxRcvr.exe: a received file's name is not a plain name: kept as \"%s\"\n",
                 stored_as.c_str());
  }
}

}  // namespace lvsim
