/*
 * Paces a signal's frames and feeds them to its decoder, and keeps the channel problems already
 * printed. Open picks the source by kind and hands it to a new CTunedSignal; Next then waits,
 * reads and decodes one frame. A recording is paced here through next_frame_ms_, while a live
 * source sets its own pace.
 */
#include "sim/receiver/tuned_signal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "platform/file/path.h"
#include "platform/kernel/kernel_objects.h"

namespace lvsim {
namespace {

constexpr std::uint64_t kFramePeriodMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(vbi::kFramePeriod).count();

}  // namespace

std::unique_ptr<CTunedSignal> CTunedSignal::Open(const ChannelSignal& signal,
                                                 vbi::DecoderListener& listener,
                                                 std::string* problem) {
  std::unique_ptr<vbi::SignalSource> source;
  if (signal.kind == ChannelSignal::Kind::kRecording) {
    source = vbi::OpenRecording(platform::ResolvePath(signal.path), *problem);
  } else {
    source = vbi::OpenDevice(signal.path, signal.frequency_khz, *problem);
  }
  if (source == nullptr) return nullptr;
  return std::unique_ptr<CTunedSignal>(new CTunedSignal(std::move(source), listener));
}

// The first frame is due at once.
CTunedSignal::CTunedSignal(std::unique_ptr<vbi::SignalSource> source,
                           vbi::DecoderListener& listener)
    : source_(std::move(source)), decoder_(listener), next_frame_ms_(platform::ClockNowMs()) {}

CTunedSignal::Step CTunedSignal::Next(const win::HANDLE* stops, win::DWORD count,
                                      std::uint64_t until_ms, bool decode, std::string* problem) {
  // A live source skips the timed wait and the deadline; the handles are only polled before the
  // read.
  if (!source_->Live()) {
    const std::uint64_t turn_ms = std::min(next_frame_ms_, until_ms);
    const std::uint64_t now_ms = platform::ClockNowMs();
    // Both times are unsigned, so a turn already past must become 0 rather than wrap to a huge
    // wait.
    const win::DWORD wait_ms = static_cast<win::DWORD>(turn_ms > now_ms ? turn_ms - now_ms : 0);
    if (win::WaitForMultipleObjects(count, stops, win::FALSE, wait_ms) != win::WAIT_TIMEOUT) {
      return Step::kStopped;
    }
    // The wait ended at the deadline, not at the frame's turn; the frame stays unread and keeps
    // its turn.
    if (next_frame_ms_ > until_ms) return Step::kDeadline;
  } else if (win::WaitForMultipleObjects(count, stops, win::FALSE, 0) != win::WAIT_TIMEOUT) {
    return Step::kStopped;
  }
  if (!source_->ReadFrame(frame_, *problem)) return Step::kUnreadable;
  // At 40 ms a frame, one due at 1000 and read at 1010 puts the next at 1040; read at 1100, it
  // puts the next at 1100.
  next_frame_ms_ = std::max(next_frame_ms_ + kFramePeriodMs, platform::ClockNowMs());
  // The frame is read even when it is not decoded, so a paused recording still moves on.
  if (decode) decoder_.Feed(frame_);
  return Step::kFrame;
}

void CSignalProblems::Say(std::uint16_t channel, const std::string& problem) {
  std::lock_guard lock(mutex_);
  // emplace leaves an existing entry alone, so `said` then points at the problem printed last.
  auto [said, is_new] = said_.emplace(channel, problem);
  if (!is_new && said->second == problem) return;
  said->second = problem;
  std::fprintf(stderr, "LvoxRcvr.exe: no signal on channel %u: %s\n", unsigned{channel},
               problem.c_str());
}

void CSignalProblems::Clear(std::uint16_t channel) {
  std::lock_guard lock(mutex_);
  said_.erase(channel);
}

}  // namespace lvsim
