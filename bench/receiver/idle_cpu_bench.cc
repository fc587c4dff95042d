// The controller's processor time while idle with the receiver running: lumivox-tray (headless)
// starts the stand-in receiver of a scratch installation, and once the running icon is shown its
// processor time (every thread) is taken over one minute of the platform clock, which
// LUMIVOX_TIME_SCALE runs 20 times as fast. A program that polls shows up in proportion to how
// often it wakes, whatever the scale.
//
// Baseline, measured in the same run over the same minute: idle_poller_helper, the cheapest
// program that wakes once a platform second. cpu_s_per_min is ours in processor seconds per
// platform minute (the goal is under 0.1); ratio = ours / the once-a-second poller's.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/bench_support.h"
#include "platform/registry/registry.h"
#include "tests/support/child_process.h"

namespace {

constexpr const char* kTimeScale = "0.05";
constexpr double kScale = 0.05;
constexpr int kPlatformSeconds = 60;
constexpr const char* kRunningLine = "tray modify 130 icon=131";

void SetValue(const char* subkey, const char* name, win::DWORD type, const void* data,
              win::DWORD size) {
  const std::string path = std::string("SOFTWARE\\Brenmoor\\Lumivox Receiver") + subkey;
  win::HKEY key = nullptr;
  win::DWORD disposition = 0;
  if (win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                           win::KEY_ALL_ACCESS, nullptr, &key, &disposition) != win::ERROR_SUCCESS)
    return;
  win::RegSetValueExA(key, name, 0, type, static_cast<const win::BYTE*>(data), size);
  win::RegCloseKey(key);
}
void SetText(const char* subkey, const char* name, const std::string& value) {
  SetValue(subkey, name, win::REG_SZ, value.c_str(), static_cast<win::DWORD>(value.size() + 1));
}
void SetNumber(const char* subkey, const char* name, win::DWORD value) {
  SetValue(subkey, name, win::REG_DWORD, &value, sizeof value);
}

// Processor time of every thread of `pid` so far, in seconds.
double ProcessorSeconds(pid_t pid) {
  double total = 0;
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double on_cpu_ns = 0;
    if (schedstat >> on_cpu_ns) total += on_cpu_ns / 1e9;
  }
  return total;
}

// Starts `argv` with `env` added; its standard output on *out when asked for.
std::unique_ptr<lvtest::ChildProcess> Spawn(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& env,
                                            int* out = nullptr) {
  int pipe_fds[2] = {-1, -1};
  if (out != nullptr && pipe2(pipe_fds, O_CLOEXEC) != 0) return nullptr;
  lvtest::ChildOptions options;
  options.env = env;
  options.stdout_fd = pipe_fds[1];
  auto child = std::make_unique<lvtest::ChildProcess>(argv, options);
  if (out != nullptr) {
    close(pipe_fds[1]);
    *out = pipe_fds[0];
  }
  return child;
}

// Reads lines from `fd` until one holds `text`; false at the end of the output.
bool WaitForLine(int fd, const std::string& text) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    if (pending.find(text) != std::string::npos) return true;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

void EndReceiversOf(const std::string& install) {
  const std::string program = install + "\\LvoxRcvr.exe";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string first;
    std::getline(cmdline, first, '\0');
    if (first == program) kill(static_cast<pid_t>(std::stol(entry.path().filename())), SIGKILL);
  }
}

void BM_ControllerIdleWithReceiverRunning(benchmark::State& state) {
  const std::string bin = LV_PROGRAM_DIR;
  const std::string bench_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const std::string install = lvbench::ScratchDir() + "/install";
  std::filesystem::create_directories(install + "/CONFIG");
  std::filesystem::remove(install + "/LvoxRcvr.exe");
  std::filesystem::create_symlink(bin + "/LvoxRcvr.exe", install + "/LvoxRcvr.exe");
  std::ofstream(install + "/LvoxRcvr.ini") << "[Scan]\nAutoScan = 0\n";
  SetText("\\PLM", "FullPath", install);
  SetNumber("\\PLM", "StartupDelay", 1);
  SetText("\\PLSYSTRAY", "PLDisplayAutoScanChannelStatus", "TRUE");
  SetText("\\PLRE\\DCD_0", "PLTransportDllName", "TRANSCAS.DLL");
  const std::vector<std::string> env = {"LUMIVOX_UI=headless", "LUMIVOX_UI_TRACE=1",
                                        std::string("LUMIVOX_TIME_SCALE=") + kTimeScale};
  const auto window = std::chrono::duration<double>(kPlatformSeconds * kScale);

  for (auto _ : state) {
    int out = -1;
    std::unique_ptr<lvtest::ChildProcess> tray = Spawn({bin + "/lumivox-tray"}, env, &out);
    if (tray == nullptr || !tray->Started() || !WaitForLine(out, kRunningLine)) {
      state.SkipWithError("lumivox-tray did not show the running icon");
      break;
    }
    std::unique_ptr<lvtest::ChildProcess> poller =
        Spawn({bench_dir + "/idle_poller_helper", std::to_string(kPlatformSeconds + 5)}, env);
    const double tray_before = ProcessorSeconds(tray->pid());
    const double poller_before = ProcessorSeconds(poller->pid());
    std::this_thread::sleep_for(window);
    const double ours = ProcessorSeconds(tray->pid()) - tray_before;
    const double baseline = ProcessorSeconds(poller->pid()) - poller_before;

    tray->Signal(SIGTERM);
    tray->Wait();
    close(out);
    poller->Signal(SIGTERM);
    poller->Wait();
    EndReceiversOf(install);

    state.SetIterationTime(ours);
    state.counters["cpu_s_per_min"] = ours;
    state.counters["baseline_cpu_s_per_min"] = baseline;
    state.counters["cpu_s_to_running"] = tray_before;
    state.counters["ratio"] = baseline > 0 ? ours / baseline : 0;
  }
}
BENCHMARK(BM_ControllerIdleWithReceiverRunning)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
