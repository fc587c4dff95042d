// The receiver stand-in's engine and the manager of its command interface: channel scans, the
// disk guard, reception (of a real signal, or counters that grow by made-up steps) and the
// ordered close, each on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "command/plm_server_stubs.h"
#include "platform/kernel/kernel_objects.h"
#include "sim/receiver/notification_sender.h"
#include "sim/receiver/received_files.h"
#include "sim/receiver/receiver_rules.h"
#include "sim/receiver/receiver_settings.h"
#include "sim/receiver/signal_reception.h"
#include "sim/receiver/tuned_signal.h"

class CPLGlobalStatus;
class CPLREDataFlowStatus;
class CPLServiceStatus;

namespace lvsim {

class CReceiverEngine : public plm::CPLMServerManager {
 public:
  using LONG = win::LONG;

  CReceiverEngine(const ReceiverSettings& settings, std::uint32_t end_channel,
                  std::uint32_t min_disk_space_mb);
  ~CReceiverEngine() override;
  CReceiverEngine(const CReceiverEngine&) = delete;
  CReceiverEngine& operator=(const CReceiverEngine&) = delete;

  // False (with the reason in `reason`) when the shared objects could not be made.
  bool Ready(const char** reason, unsigned long* status) const;
  // Starts the counters, the disk guard and the scan worker.
  void Start();
  // The command interface listens: arms the automatic scan and the lost signal.
  void OnListening();
  // Signalled (manual reset) once a close was accepted or the process was asked to end.
  win::HANDLE CloseRequested() const { return close_requested_; }
  void RequestShutdown() { win::SetEvent(close_requested_); }
  // Ends what runs, in order: a running scan ends as aborted, then the other workers.
  void Shutdown();
  std::uint32_t CloseDelayMs() const { return settings_.close_delay_ms; }

  // The command interface.
  LONG PutNameGetValue00(const char* name, LONG value, LONG* server_status) override;
  LONG PutLong01(LONG value) override;
  LONG GetPairAndLong02(plm::LongPair* pair, LONG value, LONG* out) override;
  LONG PutLongs03(LONG first, LONG second) override;
  LONG PutLongsGetLong04(LONG first, LONG second, LONG* out) override;
  LONG GetLongArray05(LONG first, LONG second, LONG* values, LONG count, LONG* out) override;
  LONG PutLongsGetValue06(LONG first, LONG second, LONG third, LONG* server_status) override;
  LONG PutLong07(LONG value) override;
  LONG GetLong08(LONG value, LONG* out) override;
  LONG GetLong09(LONG value, LONG* out) override;
  LONG PutString10(LONG value, const char* text) override;
  LONG GetString11(LONG value, char* buffer, LONG size) override;
  LONG PutLongs12(LONG first, LONG second) override;
  LONG GetLong13(LONG value, LONG* out) override;
  LONG PutChar14(LONG value, char c) override;
  LONG GetChar15(LONG value, char* out) override;
  LONG PutLongs16(LONG first, LONG second, LONG third) override;
  LONG GetTwoLongs17(LONG value, LONG* first, LONG* second) override;
  LONG PutLongs18(LONG first, LONG second) override;
  LONG PutLongsString19(LONG first, LONG second, const char* text) override;
  LONG GetLong20(LONG value, LONG* out) override;
  LONG GetEntry21(LONG first, LONG second, plm::EntryRecord* entry) override;
  LONG GetLongArray22(LONG first, LONG second, LONG* values, LONG count, LONG* out) override;
  LONG PutLongs23(LONG first, LONG second) override;
  LONG RequestClose(LONG force) override;
  LONG StartScan() override;
  LONG StopScan() override;
  LONG QueryReady() override;
  LONG SetMinDiskSpace(LONG megabytes) override;

 private:
  void ScanWorker();
  // Runs one scan to its end and returns its result flags.
  std::uint32_t RunScan();
  // Listens to a channel's signal for ChannelMs: the broadcaster it carries, if any, in
  // `heard`. False when the scan was stopped meanwhile.
  bool ListenToChannel(std::uint16_t channel, const ChannelSignal& signal,
                       std::optional<ChannelBroadcaster>* heard);
  void DiskWorker();
  void ReceptionWorker();
  // The reception of the broadcaster in use (the table's first line) when its channel carries a
  // signal; null when the counters are made up.
  std::unique_ptr<CSignalReception> ReceptionOfBroadcasterInUse();
  void StartUpWorker();
  bool RequestScan();
  void PublishCounters(const ReceptionCounts& totals, double bit_error_rate);
  // Reception pauses meanwhile.
  bool DiskMinimumReached() const {
    return disk_level_ == static_cast<int>(DiskLevel::kMinimumReached);
  }

  const ReceiverSettings settings_;
  const std::uint32_t end_channel_;
  std::atomic<std::uint32_t> min_disk_space_mb_;

  CNotificationSender sender_;
  std::unique_ptr<CPLGlobalStatus> global_status_;
  std::unique_ptr<CPLREDataFlowStatus> file_flow_;
  std::unique_ptr<CPLREDataFlowStatus> stream_flow_;
  std::unique_ptr<CPLServiceStatus> service_status_;
  const char* failure_ = nullptr;
  unsigned long failure_status_ = 0;

  win::HANDLE close_requested_;  // manual reset
  win::HANDLE workers_stop_;     // manual reset: every worker ends
  win::HANDLE scan_wake_;        // auto reset: a scan was asked for
  win::HANDLE scan_abort_;       // manual reset: the running scan ends as aborted
  win::HANDLE disk_wake_;        // auto reset: the minimum changed
  win::HANDLE scan_ended_;       // auto reset: reception may tune in again

  std::mutex scan_mutex_;
  bool scan_requested_ = false;  // guarded by scan_mutex_
  bool scan_running_ = false;    // guarded by scan_mutex_
  std::atomic<bool> scanning_{false};
  std::atomic<int> disk_level_{0};
  std::atomic<std::uint32_t> closes_refused_{0};
  std::atomic<bool> table_existed_at_start_{false};

  CSignalProblems signal_problems_;
  CReceivedFiles received_files_;
  // The counters' totals of the receptions that ended, written only by the reception worker.
  ReceptionCounts counted_;

  std::thread scan_thread_;
  std::thread disk_thread_;
  std::thread reception_thread_;
  std::thread start_up_thread_;
};

// The broadcaster table below the current directory.
inline constexpr const char* kBroadcasterTablePath = "CONFIG\\brdcstr.cfg";

}  // namespace lvsim
