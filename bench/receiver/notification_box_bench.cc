// The notification path end to end: from a disk notification sent the way the stand-in receiver
// sends it to the controller's message box being open on the headless backend, through the real
// client library, RegisterNotifications and OnReceiverNotification. Each box is answered as soon
// as it is seen, and the next notification is sent once it has closed.
//
// Baseline, measured in the same run between the same two threads: the client library's own
// latency, from the send to a callback that only marks its arrival. ratio = our median / the
// library's median over all the run's samples (the goal is under 1.5); ratio_p99 the same for the
// 99th percentiles.
//
// The floor is the library's delivery to a thread that sleeps, as a disk notification finds it:
// the box holds the library's thread until it is answered, and that thread is asleep again before
// the next notification comes. So both loops pause before each send; without the pause the
// baseline's thread would still be awake from the callback before, and the baseline would leave
// out the wake-up every box pays. Both sides are timed by the sending thread as it sees them, by
// polling in the same way: the time an observer takes to wake is the benchmark's, not the path's,
// and a loaded machine delays the observer of either alike.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/main_frame.h"
#include "bench/support/bench_support.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/process/process.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/ui_testing.h"
#include "receiver/receiver_notifications.h"
#include "resources/catalogue.h"
#include "sim/receiver/notification_sender.h"

namespace {

constexpr int kRounds = 8;
constexpr int kSamplesPerRound = 50;              // of each kind
constexpr std::uint32_t kBaselineCode = 0x2000C;  // a code the controller ignores
// Long enough for the library's thread to be asleep again when the next notification comes.
constexpr auto kPauseBeforeSend = std::chrono::microseconds(200);

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

// Whether the last baseline notification has arrived.
std::atomic<bool> g_arrived{false};
std::uint32_t MarkArrival(std::uint32_t code, void*) {
  if (code == kBaselineCode) g_arrived = true;
  return 1;
}

// A receiver in a scratch installation, up until the end of the benchmark.
class ReceiverUp {
 public:
  ReceiverUp() {
    const std::string install = lvbench::ScratchDir() + "/install";
    std::filesystem::create_directories(install);
    std::filesystem::remove(install + "/LvoxRcvr.exe");
    std::filesystem::create_symlink(std::string(LV_PROGRAM_DIR) + "/LvoxRcvr.exe",
                                    install + "/LvoxRcvr.exe");
    std::ofstream(install + "/LvoxRcvr.ini")
        << "[Scan]\nAutoScan = 0\n[Disk]\nPollMs = 600000\n[Counters]\nUpdateMs = 600000\n";
    win::STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    win::PROCESS_INFORMATION info{};
    const std::string program = install + "/LvoxRcvr.exe";
    if (win::CreateProcessA(program.c_str(), nullptr, nullptr, nullptr, win::FALSE, 0, nullptr,
                            install.c_str(), &startup, &info)) {
      win::CloseHandle(info.hThread);
      process_ = info.hProcess;
    }
  }
  ~ReceiverUp() {
    if (process_ == nullptr) return;
    win::TerminateProcess(process_, 0);
    win::WaitForSingleObject(process_, 10000);
    win::CloseHandle(process_);
  }
  // Registers `callback` once the receiver takes registrations; null when it never does.
  static LVOX_HANDLE Register(LVOX_NOTIFY_CALLBACK callback) {
    for (int tries = 0; tries < 1000; ++tries) {
      LVOX_HANDLE handle = DRRegister(8992, nullptr);
      if (handle != nullptr) {
        if (DRGlobalNotification(handle, 1, callback)) return handle;
        DRUnregister(handle, nullptr);
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }

 private:
  win::HANDLE process_ = nullptr;
};

// Waits for the next message box to open, takes the time, and answers it. The wait polls, as the
// baseline's does, and holds the core's lock only for a look, so that it seldom holds up the box.
std::int64_t AnswerNextBox() {
  platform::ui::Core& core = platform::ui::TheCore();
  std::unique_lock lock(core.mutex, std::defer_lock);
  for (;; std::this_thread::yield()) {
    if (!lock.try_lock()) continue;
    if (!core.boxes.empty() && core.boxes.back()->result == 0) break;
    lock.unlock();
  }
  const std::int64_t opened = NowNs();
  lock.unlock();
  platform::ui::UserAnswerBox(0, "ok");
  lock.lock();
  core.changed.wait(lock, [&] { return core.boxes.empty(); });
  return opened;
}

// The library alone: a round of baseline notifications, each to a callback that takes the time.
bool SampleLibrary(lvsim::CNotificationSender& sender, std::vector<double>* library_us,
                   benchmark::State& state) {
  LVOX_HANDLE baseline = ReceiverUp::Register(&MarkArrival);
  if (baseline == nullptr || !sender.Ready()) {
    state.SkipWithError("cannot register with the receiver stand-in");
    return false;
  }
  // The first of a round, through a queue and a thread that are new, is not counted.
  for (int i = -1; i < kSamplesPerRound; ++i) {
    g_arrived = false;
    std::this_thread::sleep_for(kPauseBeforeSend);
    const std::int64_t sent = NowNs();
    sender.Send(kBaselineCode);
    while (!g_arrived.load()) std::this_thread::yield();
    const std::int64_t seen = NowNs();
    if (i >= 0) library_us->push_back(static_cast<double>(seen - sent) / 1000.0);
  }
  DRUnregister(baseline, nullptr);
  return true;
}

// The controller's path to the box: a round of disk notifications, each answered once it is open.
bool SampleBoxes(lvsim::CNotificationSender& sender, std::vector<double>* box_us,
                 benchmark::State& state) {
  CTrayModule module;
  if (!RegisterNotifications()) {
    state.SkipWithError("RegisterNotifications failed");
    return false;
  }
  for (int i = -1; i < kSamplesPerRound; ++i) {
    std::this_thread::sleep_for(kPauseBeforeSend);
    const std::int64_t sent = NowNs();
    sender.Send(NOTIFY_DISK_2MB_LEFT);
    const std::int64_t opened = AnswerNextBox();
    if (i >= 0) box_us->push_back(static_cast<double>(opened - sent) / 1000.0);
  }
  UnregisterNotifications();
  return true;
}

void BM_DiskNotificationToOpenBox(benchmark::State& state) {
  setenv("LUMIVOX_UI", "headless", 1);
  std::string error;
  if (!platform::ui::StartBackend(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  win::AfxSetResourceCatalogue(&lumivox_resources::ProgramCatalogue());
  ReceiverUp receiver;
  lvsim::CNotificationSender sender;

  // Every sample of the run, taken in rounds of both kinds in turn, so that the two see the same
  // load: one iteration's median moves with the load of its moment.
  std::vector<double> library_us, box_us;
  for (auto _ : state) {
    bool sampled = true;
    for (int round = 0; sampled && round < kRounds; ++round) {
      sampled = SampleLibrary(sender, &library_us, state) && SampleBoxes(sender, &box_us, state);
    }
    if (!sampled) break;

    const double ours = Percentile(box_us, 0.5);
    const double theirs = Percentile(library_us, 0.5);
    state.SetIterationTime(ours / 1e6);
    state.counters["box_median_us"] = ours;
    state.counters["box_p99_us"] = Percentile(box_us, 0.99);
    state.counters["library_median_us"] = theirs;
    state.counters["library_p99_us"] = Percentile(library_us, 0.99);
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    state.counters["ratio_p99"] = Percentile(library_us, 0.99) > 0
                                      ? Percentile(box_us, 0.99) / Percentile(library_us, 0.99)
                                      : 0;
  }
}
BENCHMARK(BM_DiskNotificationToOpenBox)->Iterations(3)->UseManualTime();

}  // namespace
