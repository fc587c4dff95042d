// The notification path end to end: from a disk notification sent the way the stand-in receiver
// sends it to the controller's message box being open on the headless backend, through the real
// client library, RegisterNotifications and OnReceiverNotification. Each box is answered as soon
// as it is seen, and the next notification is sent once it has closed.
//
// Baseline, measured in the same run between the same two threads: the client library's own
// latency, from the send to a callback that only takes the time. ratio = our median / the
// library's median (the goal is under 1.5); ratio_p99 the same for the 99th percentiles.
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

constexpr int kSamples = 400;
constexpr std::uint32_t kBaselineCode = 0x2000C;  // a code the controller ignores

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

// The time the last baseline notification arrived.
std::atomic<std::int64_t> g_arrived{0};
std::uint32_t TakeTime(std::uint32_t code, void*) {
  if (code == kBaselineCode) g_arrived = NowNs();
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

// Waits for the next message box to open, takes the time, and answers it.
std::int64_t AnswerNextBox() {
  platform::ui::Core& core = platform::ui::TheCore();
  std::unique_lock lock(core.mutex);
  core.changed.wait(lock, [&] { return !core.boxes.empty() && core.boxes.back()->result == 0; });
  const std::int64_t opened = NowNs();
  lock.unlock();
  platform::ui::UserAnswerBox(0, "ok");
  lock.lock();
  core.changed.wait(lock, [&] { return core.boxes.empty(); });
  return opened;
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

  for (auto _ : state) {
    // The library alone.
    std::vector<double> library_us;
    LVOX_HANDLE baseline = ReceiverUp::Register(&TakeTime);
    if (baseline == nullptr || !sender.Ready()) {
      state.SkipWithError("cannot register with the receiver stand-in");
      break;
    }
    for (int i = 0; i < kSamples; ++i) {
      g_arrived = 0;
      const std::int64_t sent = NowNs();
      sender.Send(kBaselineCode);
      while (g_arrived.load() == 0) std::this_thread::yield();
      library_us.push_back(static_cast<double>(g_arrived.load() - sent) / 1000.0);
    }
    DRUnregister(baseline, nullptr);

    // The controller's path to the box.
    std::vector<double> box_us;
    CTrayModule module;
    if (!RegisterNotifications()) {
      state.SkipWithError("RegisterNotifications failed");
      break;
    }
    for (int i = 0; i < kSamples; ++i) {
      const std::int64_t sent = NowNs();
      sender.Send(NOTIFY_DISK_2MB_LEFT);
      box_us.push_back(static_cast<double>(AnswerNextBox() - sent) / 1000.0);
    }
    UnregisterNotifications();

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
