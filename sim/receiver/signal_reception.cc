#include "sim/receiver/signal_reception.h"

#include <cstdio>
#include <utility>

#include "platform/clock.h"
#include "platform/kernel/kernel_objects.h"

namespace lvsim {
namespace {

// How long a signal that cannot be had rests before it is tried again.
constexpr win::DWORD kReopenAfterMs = 1000;

ReceptionCounts CountsOf(const vbi::SignalDecoder& decoder) {
  const vbi::DecoderCounts& counts = decoder.Counts();
  return {counts.files_received, counts.files_lost, counts.stream_bytes, counts.BitErrorRate()};
}

}  // namespace

ReceptionCounts& ReceptionCounts::operator+=(const ReceptionCounts& more) {
  files_received += more.files_received;
  files_lost += more.files_lost;
  stream_bytes += more.stream_bytes;
  bit_error_rate = more.bit_error_rate;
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
  if (tuned_ == nullptr) {
    tuned_ = CTunedSignal::Open(signal_, *this, &problem);
    if (tuned_ == nullptr) {
      problems_.Say(channel_, problem);
      return win::WaitForSingleObject(stop, kReopenAfterMs) == win::WAIT_TIMEOUT;
    }
  }
  switch (tuned_->Next(&stop, 1, UINT64_MAX, decode, &problem)) {
    case CTunedSignal::Step::kStopped:
      return false;
    case CTunedSignal::Step::kUnreadable:
      problems_.Say(channel_, problem);
      return win::WaitForSingleObject(stop, kReopenAfterMs) == win::WAIT_TIMEOUT;
    case CTunedSignal::Step::kFrame:
    case CTunedSignal::Step::kDeadline:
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

void CSignalReception::Release() {
  if (tuned_ == nullptr) return;
  released_ += CountsOf(tuned_->Decoder());
  last_bit_error_rate_ = released_.bit_error_rate;
  tuned_.reset();
}

ReceptionCounts CSignalReception::Counts() const {
  ReceptionCounts counts = released_;
  counts.bit_error_rate = last_bit_error_rate_;
  if (tuned_ != nullptr) counts += CountsOf(tuned_->Decoder());
  counts.files_received -= files_unkept_;
  counts.files_lost += files_unkept_;
  return counts;
}

void CSignalReception::OnFileReceived(const vbi::ReceivedFile& file) {
  std::string stored_as, problem;
  if (!files_.Store(acronym_, file.name, file.bytes, &stored_as, &problem)) {
    ++files_unkept_;
    // Once for a full disk, not once a file.
    if (problem != last_store_problem_) {
      std::fprintf(stderr, "LvoxRcvr.exe: received files are lost: %s\n", problem.c_str());
    }
    last_store_problem_ = problem;
    return;
  }
  last_store_problem_.clear();
  // Only the safe name is shown: the signal's own may hold a terminal's control characters.
  if (stored_as != file.name) {
    std::fprintf(stderr,
                 "LvoxRcvr.exe: a received file's name is not a plain name: kept as \"%s\"\n",
                 stored_as.c_str());
  }
}

}  // namespace lvsim
