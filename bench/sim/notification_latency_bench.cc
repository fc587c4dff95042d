// Notification latency: from the receiver's send to the callback in the controller's process,
// through the client library, against a raw Unix-socket message between the same two processes
// in the same run. ratio = median notification latency / median socket latency (goal: at most
// 1.2); the samples of both are taken in one run, so one run is the measurement.
#include <benchmark/benchmark.h>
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

#include "platform/kernel/kernel_objects.h"
#include "platform/process/process.h"
#include "platform/rpc/rpc.h"
#include "platform/rpc/transport.h"
#include "receiver/library/lvox_rcvr.h"

namespace {

// Must equal the helper's kBenchCode: OnNotification drops any other code, so a mismatch would
// leave notification_us empty and its median 0.
constexpr std::uint32_t kBenchCode = 0x2000C;
// The helper sleeps kGapUs twice for each sample, so 3000 * 2 * 150 us makes a run last at least
// 0.9 s.
constexpr int kSamples = 3000;
constexpr int kGapUs = 150;
constexpr const char* kSocketEndpoint = "LvoxRcvrLatencyBench";

// The helper stamps with the same steady clock, which on Linux counts alike for all processes of
// one machine, so a stamp made there can be subtracted here.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The mutex guards both vectors, which the notification callback and the socket reader thread
// fill; changed is signalled for notifications only.
struct Samples {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<double> notification_us;
  std::vector<double> socket_us;
};
Samples g_samples;

// No length comes with data, so the callback relies on the payload holding the 8-byte time stamp
// that the helper sends under this code.
std::uint32_t OnNotification(std::uint32_t code, void* data) {
  if (code != kBenchCode || data == nullptr) return 1;
  std::int64_t sent = 0;
  std::memcpy(&sent, data, sizeof sent);
  // The clock is read before the lock is taken, so waiting for the mutex does not count as
  // latency; 12400 ns become 12.4 us.
  const double us = static_cast<double>(NowNs() - sent) / 1000.0;
  std::lock_guard lock(g_samples.mutex);
  g_samples.notification_us.push_back(us);
  g_samples.changed.notify_all();
  return 1;
}

// Sorts its own copy, so the stored samples keep their order of arrival. No values give 0.
double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Truncates to an index: of 3000 values, 0.5 picks index 1500 and 0.99 picks 2970; the min holds
  // a fraction of 1 at 2999.
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()));
  return values[index];
}

win::RPC_CSTR Cstr(const char* text) {
  return reinterpret_cast<win::RPC_CSTR>(const_cast<char*>(text));
}

// A binding that cannot be made reads as not listening, the same as a server that is not there
// yet. The string and the handle are freed on each look, because the constructor below may look
// 3000 times.
bool ManagerListening() {
  win::RPC_CSTR text = nullptr;
  win::RpcStringBindingComposeA(nullptr, Cstr("ncalrpc"), nullptr, Cstr("CPLMServer_LPCID"),
                                nullptr, &text);
  win::RPC_BINDING_HANDLE binding = nullptr;
  bool listening = false;
  if (win::RpcBindingFromStringBindingA(text, &binding) == win::RPC_S_OK) {
    listening = win::RpcMgmtIsServerListening(binding) == win::RPC_S_OK;
    win::RpcBindingFree(&binding);
  }
  win::RpcStringFreeA(&text);
  return listening;
}

// A private runtime directory and registry, a receiver in a scratch installation directory.
class BenchEnvironment {
 public:
  BenchEnvironment() {
    const auto self = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    bench_dir_ = self.string();
    scratch_ = std::filesystem::temp_directory_path() /
               ("lvsim-latency-" + std::to_string(win::GetCurrentProcessId()));
    std::filesystem::create_directories(scratch_ / "run");
    std::filesystem::permissions(scratch_ / "run", std::filesystem::perms::owner_all);
    // Set before the receiver starts, because a child process inherits the environment, and before
    // DRRegister runs in this process.
    setenv("LUMIVOX_RUNTIME_DIR", (scratch_ / "run").c_str(), 1);
    setenv("LUMIVOX_REGISTRY", (scratch_ / "registry.sqlite").c_str(), 1);
    const auto install = scratch_ / "install";
    std::filesystem::create_directories(install);
    std::filesystem::create_symlink(self.parent_path() / "bin" / "LvoxRcvr.exe",
                                    install / "LvoxRcvr.exe");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // receiver starts.
    std::ofstream(install / "LvoxRcvr.ini")
        << "[Scan]\nAutoScan = 0\n[Disk]\nPollMs = 60000\n[Counters]\nUpdateMs = 60000\n";
    receiver_ = Start((install / "LvoxRcvr.exe").string(), install.string());
    // Waiting on the process doubles as the 10 ms pause, so the loop ends early if the receiver
    // exits and otherwise gives up after some 30 s.
    for (int looks = 0; looks < 3000 && !ManagerListening(); ++looks) {
      if (win::WaitForSingleObject(receiver_, 10) == win::WAIT_OBJECT_0) break;
    }
  }
  ~BenchEnvironment() {
    if (receiver_ != nullptr) {
      win::TerminateProcess(receiver_, 0);
      // Termination is not immediate, so the receiver's end is awaited before its directory is
      // removed.
      win::WaitForSingleObject(receiver_, 10000);
      win::CloseHandle(receiver_);
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }
  static win::HANDLE Start(const std::string& program, const std::string& directory,
                           std::string command_line = std::string()) {
    win::STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    win::PROCESS_INFORMATION info{};
    // CreateProcessA may write into its command line, so it gets a modifiable, zero-terminated
    // copy.
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back('\0');
    if (!win::CreateProcessA(program.c_str(), command_line.empty() ? nullptr : line.data(), nullptr,
                             nullptr, win::FALSE, 0, nullptr, directory.c_str(), &startup, &info)) {
      return nullptr;
    }
    win::CloseHandle(info.hThread);
    return info.hProcess;
  }
  const std::string& BenchDir() const { return bench_dir_; }

 private:
  std::filesystem::path scratch_;
  std::string bench_dir_;
  win::HANDLE receiver_ = nullptr;
};

void BM_NotificationLatency(benchmark::State& state) {
  BenchEnvironment environment;
  LVOX_HANDLE handle = DRRegister(8992, nullptr);
  if (handle == nullptr || !DRGlobalNotification(handle, 1, OnNotification)) {
    state.SkipWithError("cannot register with the receiver stand-in");
    return;
  }
  platform::rpc::TransportAddress address;
  std::unique_ptr<platform::rpc::Listener> listener;
  if (platform::rpc::ResolveAddress(platform::rpc::Protseq::kLocal, "", kSocketEndpoint, true,
                                    &address) != win::RPC_S_OK ||
      platform::rpc::Listen(address, &listener) != win::RPC_S_OK) {
    state.SkipWithError("cannot listen on the baseline's socket");
    return;
  }
  for (auto _ : state) {
    {
      std::lock_guard lock(g_samples.mutex);
      g_samples.notification_us.clear();
      g_samples.socket_us.clear();
    }
    const std::string helper = environment.BenchDir() + "/notify_sender_helper";
    const std::string command = "notify_sender_helper " + std::string(kSocketEndpoint) + " " +
                                std::to_string(kSamples) + " " + std::to_string(kGapUs);
    win::HANDLE sender = BenchEnvironment::Start(helper, environment.BenchDir(), command);
    if (sender == nullptr) {
      state.SkipWithError("cannot start the sending helper");
      break;
    }
    std::unique_ptr<platform::rpc::Connection> socket = listener->Accept();
    // A thread of its own stamps each message as it arrives while this one waits for the helper.
    // It ends when Receive fails, which the join below relies on once the helper has exited and
    // its end of the socket is closed.
    std::thread socket_reader([&] {
      std::uint8_t bytes[8];
      while (socket != nullptr && socket->Receive(bytes, sizeof bytes)) {
        std::int64_t sent = 0;
        std::memcpy(&sent, bytes, sizeof sent);
        const double us = static_cast<double>(NowNs() - sent) / 1000.0;
        std::lock_guard lock(g_samples.mutex);
        g_samples.socket_us.push_back(us);
      }
    });
    win::WaitForSingleObject(sender, win::INFINITE);
    win::CloseHandle(sender);
    socket_reader.join();
    {
      // The last notifications may still be on their way.
      std::unique_lock lock(g_samples.mutex);
      // The wait is bounded, so lost notifications show up as notify_samples below 3000 and do not
      // hang the run.
      g_samples.changed.wait_for(lock, std::chrono::seconds(5), [] {
        return g_samples.notification_us.size() >= static_cast<std::size_t>(kSamples);
      });
    }
    std::lock_guard lock(g_samples.mutex);
    const double notify_median = Percentile(g_samples.notification_us, 0.5);
    const double socket_median = Percentile(g_samples.socket_us, 0.5);
    state.SetIterationTime(notify_median / 1e6);
    state.counters["notify_median_us"] = notify_median;
    state.counters["notify_p99_us"] = Percentile(g_samples.notification_us, 0.99);
    state.counters["socket_median_us"] = socket_median;
    state.counters["socket_p99_us"] = Percentile(g_samples.socket_us, 0.99);
    state.counters["notify_samples"] = static_cast<double>(g_samples.notification_us.size());
    state.counters["socket_samples"] = static_cast<double>(g_samples.socket_us.size());
    state.counters["ratio"] = socket_median > 0 ? notify_median / socket_median : 0;
  }
  DRUnregister(handle, nullptr);
}

// The single iteration already takes 3000 samples. Left to choose, the library would repeat it
// until the reported times, a few microseconds each, added up to its minimum, starting the helper
// anew every time.
BENCHMARK(BM_NotificationLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
