/*
 * Runs the receiver's work on four threads: the channel scan, the disk guard, reception with its
 * counters, and the timed start-up events. The constructor opens the events and shared status
 * objects; Start and then OnListening launch the threads, and Shutdown stops and joins them.
 * Commands do not do the work themselves: they set a flag or value and signal an event that a
 * worker waits on. A scan writes the broadcaster table, and reception, which stands aside while
 * scanning_ is set, then tunes to the first entry of that table.
 */
#include "sim/receiver/receiver_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/clock.h"
#include "platform/disk/disk.h"
#include "platform/file/file_api.h"
#include "platform/file/text_file.h"
#include "platform/process/process.h"
#include "receiver/library/lvox_rcvr.h"
#include "shared/ipc/data_flow_status.h"
#include "shared/ipc/global_status.h"
#include "shared/ipc/service_status.h"
#include "sim/common/decoder_settings.h"

namespace lvsim {
namespace {

using LONG = win::LONG;

// Whatever has attributes at this path counts, so an empty table also exists.
bool BroadcasterTableExists() {
  return win::GetFileAttributesA(kBroadcasterTablePath) != win::INVALID_FILE_ATTRIBUTES;
}

// The path is relative to the current directory. An error in making CONFIG is not looked at here,
// since the write that follows then fails and gives the false that RunScan acts on.
bool WriteBroadcasterTable(const std::vector<FoundBroadcaster>& found) {
  if (win::GetFileAttributesA("CONFIG") == win::INVALID_FILE_ATTRIBUTES) {
    std::error_code ec;
    std::filesystem::create_directory("CONFIG", ec);
  }
  return platform::WriteTextFile(kBroadcasterTablePath, BroadcasterTableText(found));
}

// The first factor is widened to 64 bits before multiplying, as the product soon passes 32 bits: 8
// sectors of 512 bytes times 2,000,000 free clusters is 8,192,000,000. The result means something
// only when `known` is true.
std::uint64_t FreeBytesOfCurrentDirectory(bool* known) {
  win::DWORD sectors = 0, bytes = 0, free_clusters = 0, total_clusters = 0;
  *known = win::GetDiskFreeSpaceA(nullptr, &sectors, &bytes, &free_clusters, &total_clusters);
  return std::uint64_t{sectors} * bytes * free_clusters;
}

}  // namespace

// The second argument of CreateEventA selects manual reset. Close, stop and abort use it, because
// they must stay signalled for every thread that looks; the two wakes and scan_ended_ reset
// themselves, so each signal releases one wait. The first step that fails records its reason in
// failure_ and returns, leaving the later members unbuilt, so Ready must be asked before Start.
CReceiverEngine::CReceiverEngine(const ReceiverSettings& settings, std::uint32_t end_channel,
                                 std::uint32_t min_disk_space_mb)
    : settings_(settings),
      end_channel_(end_channel),
      min_disk_space_mb_(min_disk_space_mb),
      close_requested_(win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr)),
      workers_stop_(win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr)),
      scan_wake_(win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr)),
      scan_abort_(win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr)),
      disk_wake_(win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr)),
      scan_ended_(win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr)) {
  if (!close_requested_ || !workers_stop_ || !scan_wake_ || !scan_abort_ || !disk_wake_ ||
      !scan_ended_) {
    failure_ = "the receiver's events cannot be created";
    return;
  }
  if (!sender_.Ready()) {
    failure_ = "the subscriber table cannot be created";
    return;
  }
  unsigned long status = 0;
  // Built before the two flow statuses, as both are handed a pointer to it.
  global_status_ = std::make_unique<CPLGlobalStatus>(&status, 1, kGlobalStatusName, kLockTimeoutMs);
  if (status != GLOBAL_STATUS_NO_ERROR) {
    failure_ = "the global status cannot be created";
    failure_status_ = status;
    return;
  }
  file_flow_ = std::make_unique<CPLREDataFlowStatus>(kFileFlowNumber, kLockTimeoutMs, 1,
                                                     global_status_.get(), &status);
  if (status != DATA_FLOW_STATUS_NO_ERROR) {
    failure_ = "the file data flow status cannot be created";
    failure_status_ = status;
    return;
  }
  stream_flow_ = std::make_unique<CPLREDataFlowStatus>(kStreamFlowNumber, kLockTimeoutMs, 1,
                                                       global_status_.get(), &status);
  if (status != DATA_FLOW_STATUS_NO_ERROR) {
    failure_ = "the stream data flow status cannot be created";
    failure_status_ = status;
    return;
  }
  service_status_ =
      std::make_unique<CPLServiceStatus>(kReceiverServiceId, &status, 1, kLockTimeoutMs);
  if (status != SERVICE_STATUS_NO_ERROR) {
    // Still held open by a reader of the receiver that ran before.
    service_status_ =
        std::make_unique<CPLServiceStatus>(kReceiverServiceId, &status, 0, kLockTimeoutMs);
  }
  if (status != SERVICE_STATUS_NO_ERROR) {
    failure_ = "the receiver's service status cannot be created";
    failure_status_ = status;
    return;
  }
  service_status_->SetText(kReceiverServiceText);
  service_status_->SetFirstValue(static_cast<long>(win::GetCurrentProcessId()));
  service_status_->SetSecondValue(static_cast<long>(min_disk_space_mb));
  // Counter 1 is 1 while a scan runs and counter 2 holds the disk level. A status that was only
  // reopened may carry values of the receiver before, so both are set here.
  service_status_->SetCounter1(0);
  service_status_->SetCounter2(0);
  PublishCounters(counted_, settings_.bit_error_rate);
}

// The workers wait on these handles, so they are joined before any handle is closed. A handle may
// be null when the constructor could not create its event.
CReceiverEngine::~CReceiverEngine() {
  Shutdown();
  for (win::HANDLE handle :
       {close_requested_, workers_stop_, scan_wake_, scan_abort_, disk_wake_, scan_ended_}) {
    if (handle != nullptr) win::CloseHandle(handle);
  }
}

// `reason` is written only on failure; the caller's pointer is otherwise left as it was.
bool CReceiverEngine::Ready(const char** reason, unsigned long* status) const {
  if (failure_ != nullptr) *reason = failure_;
  *status = failure_status_;
  return failure_ == nullptr;
}

void CReceiverEngine::Start() {
  // Read before the scan thread exists, because a scan may create the table. StartUpWorker decides
  // on the automatic scan by this value, not by the table's later state.
  table_existed_at_start_ = BroadcasterTableExists();
  scan_thread_ = std::thread(&CReceiverEngine::ScanWorker, this);
  disk_thread_ = std::thread(&CReceiverEngine::DiskWorker, this);
  reception_thread_ = std::thread(&CReceiverEngine::ReceptionWorker, this);
}

// Call it after Start, which sets table_existed_at_start_. The delays of the start-up events count
// from here.
void CReceiverEngine::OnListening() {
  start_up_thread_ = std::thread(&CReceiverEngine::StartUpWorker, this);
}

// May be called again, as the destructor does: a joined thread is no longer joinable. It must not
// run on one of the workers, which would then wait for itself.
void CReceiverEngine::Shutdown() {
  if (workers_stop_ == nullptr) return;
  // The scan goes first, so that its end is still reported to the registrations.
  win::SetEvent(scan_abort_);
  // This event is not reset again, whereas RequestScan may clear scan_abort_. That is why the
  // waits inside a scan watch both.
  win::SetEvent(workers_stop_);
  for (std::thread* worker :
       {&scan_thread_, &disk_thread_, &reception_thread_, &start_up_thread_}) {
    if (worker->joinable()) worker->join();
  }
}

// --- channel scan ---------------------------------------------------------------------------

bool CReceiverEngine::RequestScan() {
  std::lock_guard lock(scan_mutex_);
  // A scan that is waiting to begin refuses a second request just as a running one does.
  if (scan_requested_ || scan_running_) return false;
  scan_requested_ = true;
  // Clears the abort of an earlier scan. StopScan takes the same lock, so its abort either comes
  // before this request and is refused, or comes after the reset and holds.
  win::ResetEvent(scan_abort_);
  win::SetEvent(scan_wake_);
  return true;
}

void CReceiverEngine::ScanWorker() {
  for (;;) {
    // When both are signalled the wait reports the lower index, so the stop wins over a pending
    // scan. Any result but the wake, a failed wait included, ends the thread.
    win::HANDLE handles[2] = {workers_stop_, scan_wake_};
    if (win::WaitForMultipleObjects(2, handles, win::FALSE, win::INFINITE) !=
        win::WAIT_OBJECT_0 + 1) {
      return;
    }
    {
      std::lock_guard lock(scan_mutex_);
      if (!scan_requested_) continue;
      // Both flags change under one lock, so RequestScan and StopScan never find a moment where
      // the scan is neither requested nor running.
      scan_requested_ = false;
      scan_running_ = true;
    }
    std::uint32_t flags = RunScan();
    {
      std::lock_guard lock(scan_mutex_);
      scan_running_ = false;
    }
    // By now the table is written and scanning_ is false, so the reception thread that this wakes
    // reads the final table.
    win::SetEvent(scan_ended_);
    // Only now: whoever hears of the end may start the next scan at once.
    sender_.Send(NOTIFY_SCAN_FINISHED, &flags, sizeof flags);
  }
}

// Visits channels 0 to end_channel_ inclusive, collects the broadcasters heard and returns the
// result flags that go out with the end notification. An aborted or premature scan takes the same
// way out, with what it found so far.
std::uint32_t CReceiverEngine::RunScan() {
  // The reception thread gives up its own reception when it next sees this flag.
  scanning_ = true;
  service_status_->SetCounter1(1);
  std::vector<FoundBroadcaster> found;
  std::uint16_t last_compatible = LVOX_NO_COMPATIBLE_CHANNEL;
  // The decoder's signal source as it is now: the setup program may have changed it since.
  const auto& plan = settings_.ChannelPlan(ReadDefaultSource("."));
  ScanEnding ending = ScanEnding::kCompleted;
  for (std::uint32_t channel = 0; channel <= end_channel_; ++channel) {
    // The time left includes this channel and is rounded up to whole seconds. With end_channel_
    // 68, channel 60 and channel_ms 1500, 9 channels take 13500 ms, and (13500 + 999) / 1000 gives
    // 14. The 16-bit field is capped at 65535.
    const std::uint64_t left_ms = std::uint64_t{end_channel_ - channel + 1} * settings_.channel_ms;
    LVOX_SCAN_PROGRESS progress{};
    progress.channel = static_cast<std::uint16_t>(channel);
    progress.seconds_left =
        static_cast<std::uint16_t>(std::min<std::uint64_t>((left_ms + 999) / 1000, 0xFFFF));
    progress.last_compatible = last_compatible;
    // Sent before the channel is listened to, so last_compatible can only name an earlier one.
    sender_.Send(NOTIFY_SCAN_PROGRESS, &progress, sizeof progress);
    // A negative setting turns this off. With 5, progress is still sent for channel 5, but only
    // channels 0 to 4 are listened to.
    if (settings_.fail_at_channel >= 0 &&
        channel == static_cast<std::uint32_t>(settings_.fail_at_channel)) {
      ending = ScanEnding::kPremature;
      break;
    }
    // A planned channel with a signal is really decoded. One planned without a signal takes the
    // same time and then counts as heard with its planned values; an unplanned one takes the time
    // and yields nothing.
    auto planned = plan.find(static_cast<std::uint16_t>(channel));
    std::optional<ChannelBroadcaster> heard;
    bool stopped = false;
    if (planned != plan.end() && planned->second.signal) {
      stopped = !ListenToChannel(planned->first, *planned->second.signal, &heard);
    } else {
      win::HANDLE handles[2] = {scan_abort_, workers_stop_};
      // The wait is the time spent on the channel: only a timeout means that it passed
      // undisturbed.
      stopped = win::WaitForMultipleObjects(2, handles, win::FALSE, settings_.channel_ms) !=
                win::WAIT_TIMEOUT;
      if (planned != plan.end()) heard = planned->second;
    }
    if (stopped) {
      ending = ScanEnding::kAborted;
      break;
    }
    if (heard) {
      found.push_back({static_cast<std::uint16_t>(channel), *heard});
      last_compatible = static_cast<std::uint16_t>(channel);
    }
  }
  // Asked before writing, since afterwards the new table itself would answer yes.
  const bool table_existed = BroadcasterTableExists();
  std::uint32_t flags = ScanResultFlags(ending, found.size(), table_existed);
  // If the write fails, the low four bits of the flags stay and the bits above them are replaced
  // by the outcome for the old table.
  if ((flags & SCAN_RESULT_NEW_TABLE_USED) != 0 && !WriteBroadcasterTable(found)) {
    // The new table could not be written: what the controller finds is what was there.
    flags = (flags & 0x0F) | (table_existed ? SCAN_RESULT_PREVIOUS_TABLE_KEPT
                                            : SCAN_RESULT_NO_COMPATIBLE_BROADCASTER);
  }
  // Lowered only after the table is in place, because reception reads the table once the scan is
  // over.
  scanning_ = false;
  service_status_->SetCounter1(0);
  return flags;
}

// False means that the scan was told to stop. A channel that cannot be opened, read or used still
// returns true, with `heard` left empty, so the scan moves on.
bool CReceiverEngine::ListenToChannel(std::uint16_t channel, const ChannelSignal& signal,
                                      std::optional<ChannelBroadcaster>* heard) {
  win::HANDLE stops[2] = {scan_abort_, workers_stop_};
  const std::uint64_t until_ms = platform::ClockNowMs() + settings_.channel_ms;
  // A channel without a signal costs the scan the same time as any other.
  auto rest_of_the_time = [&] {
    const std::uint64_t now_ms = platform::ClockNowMs();
    // A deadline already passed must give 0: the unsigned difference of 5000 and 5003 would wrap
    // to a huge wait.
    const auto left_ms = static_cast<win::DWORD>(until_ms > now_ms ? until_ms - now_ms : 0);
    return win::WaitForMultipleObjects(2, stops, win::FALSE, left_ms) == win::WAIT_TIMEOUT;
  };
  // Declared before `tuned`, which is given it, so it is destroyed after it.
  vbi::DecoderListener nothing_kept;  // a scan keeps who broadcasts, not what
  std::string problem;
  std::unique_ptr<CTunedSignal> tuned = CTunedSignal::Open(signal, nothing_kept, &problem);
  if (tuned == nullptr) {
    signal_problems_.Say(channel, problem);
    return rest_of_the_time();
  }
  for (bool listening = true; listening;) {
    switch (tuned->Next(stops, 2, until_ms, true, &problem)) {
      case CTunedSignal::Step::kFrame:
        break;
      case CTunedSignal::Step::kStopped:
        return false;
      case CTunedSignal::Step::kUnreadable:
        // After the remaining time the decoder is still judged by the frames it got before the
        // signal became unreadable.
        signal_problems_.Say(channel, problem);
        if (!rest_of_the_time()) return false;
        listening = false;
        break;
      case CTunedSignal::Step::kDeadline:
        listening = false;
        break;
    }
  }
  const vbi::SignalDecoder& decoder = tuned->Decoder();
  switch (decoder.State()) {
    case vbi::SignalState::kNoFrames:
    case vbi::SignalState::kNoTeletext:
      // An unreadable signal has already reported its own cause, which this general description
      // would only follow.
      if (problem.empty()) {
        signal_problems_.Say(channel, tuned->Describe() + ": " + vbi::Describe(decoder.State()));
      }
      break;
    case vbi::SignalState::kNoService:  // a signal, only not one of a broadcaster
      signal_problems_.Clear(channel);
      break;
    case vbi::SignalState::kDataService:
      // The table is read back with "%7s", which ends at a blank or after 7 characters. An acronym
      // "AB CD" would come back as "AB", and "CD" would then fail as the channel number.
      if (!IsTableAcronym(decoder.Header().acronym)) {
        signal_problems_.Say(channel, tuned->Describe() +
                                          ": its service header's acronym is not 1 to 7 "
                                          "printable characters without a blank");
        break;
      }
      signal_problems_.Clear(channel);
      *heard = ChannelBroadcaster{decoder.Header().acronym, decoder.NetworkId(),
                                  QualityOfBitErrorRate(decoder.Counts().BitErrorRate())};
      break;
  }
  return true;
}

// --- disk guard -------------------------------------------------------------------------------

void CReceiverEngine::DiskWorker() {
  // The first check compares with kFine, so a disk that is short from the start is treated as a
  // change.
  DiskLevel level = DiskLevel::kFine;
  win::HANDLE handles[2] = {workers_stop_, disk_wake_};
  // Checks once at once, then after each poll interval or when SetMinDiskSpace sets disk_wake_;
  // only workers_stop_, at index 0, ends the loop.
  do {
    bool known = false;
    const std::uint64_t free_bytes = FreeBytesOfCurrentDirectory(&known);
    // When the free space cannot be read, the last level stands and nothing is sent.
    if (known) {
      DiskLevel now = ClassifyFreeSpace(free_bytes, min_disk_space_mb_);
      for (std::uint32_t code : DiskNotifications(level, now)) sender_.Send(code);
      if (now != level) service_status_->SetCounter2(static_cast<long>(now));
      level = now;
      disk_level_ = static_cast<int>(now);
    }
  } while (win::WaitForMultipleObjects(2, handles, win::FALSE, settings_.disk_poll_ms) !=
           win::WAIT_OBJECT_0);
}

// --- counters ---------------------------------------------------------------------------------

void CReceiverEngine::PublishCounters(const ReceptionCounts& totals, double bit_error_rate) {
  // Rounded, not cut off: a product of 249.9999 must publish 250, not 249.
  const win::DWORD ber = static_cast<win::DWORD>(std::llround(bit_error_rate * kBitErrorRateScale));
  // The status channels count in 32 bits, as the library reads them.
  _SDataFlowControlerStatus files{};
  files.m_dwReportedValue = ber;
  files.m_dwFirstCount = static_cast<win::DWORD>(totals.files_received);
  files.m_dwSecondCount = static_cast<win::DWORD>(totals.files_lost);
  file_flow_->SetStatus(&files, sizeof files);
  _SDataFlowControlerStatus stream{};
  stream.m_dwReportedValue = ber;
  // The stream is published in whole units of kScaledUnitWeight bytes; a remainder below one unit
  // does not show.
  stream.m_dwUnitCount = static_cast<win::DWORD>(totals.stream_bytes / kScaledUnitWeight);
  stream_flow_->SetStatus(&stream, sizeof stream);
}

// Null when there is no readable table, its first entry does not parse, or its channel has no
// signal in the current plan. ReceptionWorker then falls back to the counting figures of the
// settings.
std::unique_ptr<CSignalReception> CReceiverEngine::ReceptionOfBroadcasterInUse() {
  std::string table;
  if (!platform::ReadTextFile(kBroadcasterTablePath, &table)) return nullptr;
  char acronym[8] = {};
  unsigned short channel = 0, id = 0;
  // Seven characters and the terminator fill the buffer of 8. The id is only parsed to prove the
  // entry complete.
  if (std::sscanf(table.c_str(), "%7s %hu %hu", acronym, &channel, &id) != 3) return nullptr;
  const auto& plan = settings_.ChannelPlan(ReadDefaultSource("."));
  auto planned = plan.find(channel);
  if (planned == plan.end() || !planned->second.signal) return nullptr;
  return std::make_unique<CSignalReception>(channel, *planned->second.signal, acronym,
                                            signal_problems_, received_files_);
}

// Each turn does one of three things: stands aside for a scan, advances a real reception by one
// step, or adds the configured figures once per update interval.
void CReceiverEngine::ReceptionWorker() {
  std::unique_ptr<CSignalReception> reception = ReceptionOfBroadcasterInUse();
  for (;;) {
    if (scanning_) {
      // The scan tunes the channels; reception takes up the table it leaves.
      if (reception != nullptr) counted_ += reception->Counts();
      // The counts were added to counted_ just before, because they go with the object; so the
      // totals carry on across receptions.
      reception.reset();
      win::HANDLE handles[2] = {workers_stop_, scan_ended_};
      if (win::WaitForMultipleObjects(2, handles, win::FALSE, win::INFINITE) !=
          win::WAIT_OBJECT_0 + 1) {
        return;
      }
      reception = ReceptionOfBroadcasterInUse();
      continue;
    }
    if (reception != nullptr) {
      if (!reception->Step(workers_stop_, !DiskMinimumReached())) return;
      // Counts() covers the whole current reception, so it is added to a copy. With 10 files in
      // counted_ and 3 received now, 13 is published and counted_ stays 10; adding into counted_
      // at each step would count the 3 again.
      ReceptionCounts totals = counted_;
      totals += reception->Counts();
      PublishCounters(totals, totals.bit_error_rate);
      continue;
    }
    if (win::WaitForSingleObject(workers_stop_, settings_.counter_update_ms) != win::WAIT_TIMEOUT) {
      return;
    }
    // A scan may have begun or the disk run short during the wait; that interval then adds
    // nothing.
    if (scanning_ || DiskMinimumReached()) continue;
    counted_.files_received += settings_.files_received_per_update;
    counted_.files_lost += settings_.files_lost_per_update;
    // Rounded down to whole units before adding. If the weight were 1000, a setting of 2500 would
    // add 2000 each time.
    counted_.stream_bytes +=
        settings_.stream_bytes_per_update / kScaledUnitWeight * kScaledUnitWeight;
    PublishCounters(counted_, settings_.bit_error_rate);
  }
}

// --- start-up events --------------------------------------------------------------------------

void CReceiverEngine::StartUpWorker() {
  struct Pending {
    std::uint32_t at_ms;
    bool is_scan;
  };
  std::vector<Pending> pending;
  // The automatic scan is only for a start without a table.
  if (settings_.auto_scan && !table_existed_at_start_) {
    pending.push_back({settings_.auto_scan_delay_ms, true});
  }
  if (settings_.signal_lost) pending.push_back({settings_.signal_lost_after_ms, false});
  // The loop waits for differences between times, so they must ascend. Events at 5000 and 2000 ms
  // become waits of 2000 and 3000; unsorted, 2000 - 5000 would wrap round.
  std::sort(pending.begin(), pending.end(),
            [](const Pending& a, const Pending& b) { return a.at_ms < b.at_ms; });
  std::uint32_t waited = 0;
  for (const Pending& event : pending) {
    if (win::WaitForSingleObject(workers_stop_, event.at_ms - waited) != win::WAIT_TIMEOUT) return;
    waited = event.at_ms;
    if (event.is_scan) {
      // The answer does not matter: if it is refused, a scan is already on its way.
      RequestScan();
    } else {
      sender_.Send(NOTIFY_NO_COMPATIBLE_BROADCASTER);
    }
  }
}

// --- command interface ------------------------------------------------------------------------

LONG CReceiverEngine::RequestClose(LONG force) {
  // A close without force is refused refuse_close_count times. With 2, the first two calls get
  // refuse_close_status and the third goes through; a nonzero `force` skips this and leaves the
  // count alone.
  if (force == 0 && closes_refused_ < settings_.refuse_close_count) {
    ++closes_refused_;
    return settings_.refuse_close_status;
  }
  RequestShutdown();
  return kServerOk;
}

LONG CReceiverEngine::StartScan() {
  if (settings_.refuse_start) return kServerRefused;
  return RequestScan() ? kServerOk : kServerBusy;
}

LONG CReceiverEngine::StopScan() {
  std::lock_guard lock(scan_mutex_);
  // Here the busy answer means that there is no scan to stop.
  if (!scan_requested_ && !scan_running_) return kServerBusy;
  // Returns without waiting for the end, which the registrations learn from NOTIFY_SCAN_FINISHED.
  // A scan still waiting to begin is aborted too, once it has started.
  win::SetEvent(scan_abort_);
  return kServerOk;
}

LONG CReceiverEngine::QueryReady() {
  // not_ready overrides whatever ready_answer holds.
  return settings_.not_ready ? 0 : settings_.ready_answer;
}

LONG CReceiverEngine::SetMinDiskSpace(LONG megabytes) {
  // The conversion below would turn -1 into 4294967295 megabytes. Zero is accepted.
  if (megabytes < 0) return kServerRefused;
  min_disk_space_mb_ = static_cast<std::uint32_t>(megabytes);
  service_status_->SetSecondValue(megabytes);
  // Set after the new minimum is stored, so that DiskWorker judges by it now and not only at the
  // next poll.
  win::SetEvent(disk_wake_);
  return kServerOk;
}

// The procedures the controller does not use answer success and leave their outputs as the stubs
// zeroed them.
LONG CReceiverEngine::PutNameGetValue00(const char*, LONG, LONG* server_status) {
  *server_status = kServerOk;
  // The return value is the procedure's own result here, so success travels through server_status;
  // PutLongsGetValue06 does the same, while the others return the status itself.
  return 0;
}
LONG CReceiverEngine::PutLong01(LONG) {
  return kServerOk;
}
LONG CReceiverEngine::GetPairAndLong02(plm::LongPair*, LONG, LONG*) {
  return kServerOk;
}
LONG CReceiverEngine::PutLongs03(LONG, LONG) {
  return kServerOk;
}
LONG CReceiverEngine::PutLongsGetLong04(LONG, LONG, LONG*) {
  return kServerOk;
}
LONG CReceiverEngine::GetLongArray05(LONG, LONG, LONG*, LONG, LONG*) {
  return kServerOk;
}
LONG CReceiverEngine::PutLongsGetValue06(LONG, LONG, LONG, LONG* server_status) {
  *server_status = kServerOk;
  return 0;
}
LONG CReceiverEngine::PutLong07(LONG) {
  return kServerOk;
}
LONG CReceiverEngine::GetLong08(LONG, LONG*) {
  return kServerOk;
}
LONG CReceiverEngine::GetLong09(LONG, LONG*) {
  return kServerOk;
}
LONG CReceiverEngine::PutString10(LONG, const char*) {
  return kServerOk;
}
LONG CReceiverEngine::GetString11(LONG, char*, LONG) {
  return kServerOk;
}
LONG CReceiverEngine::PutLongs12(LONG, LONG) {
  return kServerOk;
}
LONG CReceiverEngine::GetLong13(LONG, LONG*) {
  return kServerOk;
}
LONG CReceiverEngine::PutChar14(LONG, char) {
  return kServerOk;
}
LONG CReceiverEngine::GetChar15(LONG, char*) {
  return kServerOk;
}
LONG CReceiverEngine::PutLongs16(LONG, LONG, LONG) {
  return kServerOk;
}
LONG CReceiverEngine::GetTwoLongs17(LONG, LONG*, LONG*) {
  return kServerOk;
}
LONG CReceiverEngine::PutLongs18(LONG, LONG) {
  return kServerOk;
}
LONG CReceiverEngine::PutLongsString19(LONG, LONG, const char*) {
  return kServerOk;
}
LONG CReceiverEngine::GetLong20(LONG, LONG*) {
  return kServerOk;
}
LONG CReceiverEngine::GetEntry21(LONG, LONG, plm::EntryRecord*) {
  return kServerOk;
}
LONG CReceiverEngine::GetLongArray22(LONG, LONG, LONG*, LONG, LONG*) {
  return kServerOk;
}
LONG CReceiverEngine::PutLongs23(LONG, LONG) {
  return kServerOk;
}

}  // namespace lvsim
