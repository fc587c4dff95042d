// Start-up of lumivox-tray: from the start of the process to its first NIM_ADD of icon 129 (the
// line "tray add 130 icon=129" of the framework's trace, written as the icon is handed to the
// backend), and its peak resident memory at that moment (VmHWM), on the headless and the Qt
// backends. Whole-process figures, the median of the rounds of one run.
//
// Baselines, measured in the same run the same way, round by round beside ours:
// - Qt: what a user would otherwise run, a minimal Qt 6 program that shows one QSystemTrayIcon
//   (minimal_tray_icon), on the same private display and tray host, up to the line it writes once
//   the icon is shown. Goals: ratio (time) within 1.5, rss_ratio (memory) within 1.2.
// - headless: a shell that prints the ready line and waits, i.e. what starting any process and
//   reading its first line costs on this machine.
// ratio and rss_ratio are ours divided by the baseline, as medians; startup_ms and peak_rss_mb
// are our absolute figures.
//
// Installed: the same on the headless backend for the controller installed into a scratch prefix
// (cmake --install), each round with an empty registry, so that it includes the first run's set-up
// of the user's installation. Goal: startup_ms under 150.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/bench_support.h"
#include "tests/support/child_process.h"

namespace {

constexpr const char* kReadyLine = "tray add 130 icon=129";

struct Started {
  double seconds = 0;
  double peak_rss_mb = 0;
  bool ok = false;
};

double PeakRssMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// Starts `argv` with `env` added, waits for `ready_line` on its standard output, measures, and
// ends it with SIGTERM.
Started StartOnce(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& ready_line = kReadyLine) {
  Started result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  lvtest::ChildOptions options;
  options.env = env;
  options.stdout_fd = out[1];
  options.stderr_fd = null;
  auto begin = std::chrono::steady_clock::now();
  lvtest::ChildProcess child(argv, options);
  if (null >= 0) close(null);
  close(out[1]);
  std::string seen;
  char buffer[512];
  while (seen.find(ready_line) == std::string::npos) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  auto ready = std::chrono::steady_clock::now();
  result.ok = seen.find(ready_line) != std::string::npos;
  result.seconds = std::chrono::duration<double>(ready - begin).count();
  result.peak_rss_mb = PeakRssMb(child.pid());
  child.Signal(SIGTERM);
  // Drain what it still writes while it ends, so that it never blocks on a full pipe.
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  child.Wait();
  return result;
}

std::string ScratchDir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/lumivox-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return dir;
}

std::vector<std::string> TrayEnvironment(const std::string& ui, int run) {
  std::string base = ScratchDir() + "/" + ui + "-" + std::to_string(run);
  std::filesystem::create_directories(base);
  return {"LUMIVOX_UI=" + ui,
          "LUMIVOX_UI_TRACE=1",
          "LUMIVOX_RUNTIME_DIR=" + base + "/run",
          "LUMIVOX_REGISTRY=" + base + "/registry.sqlite",
          "XDG_CONFIG_HOME=" + base + "/config",
          "XDG_DATA_HOME=" + base + "/data"};
}

// A private X display with a tray host, for the Qt backend; started once for the whole run.
class Display {
 public:
  static Display& Get() {
    static Display display;
    return display;
  }
  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  ~Display() {
    for (std::optional<lvtest::ChildProcess>* program : {&tray_, &xvfb_}) {
      if (!program->has_value()) continue;
      (*program)->Signal(SIGTERM);
      (*program)->Wait();
    }
  }

 private:
  Display() {
    int fds[2];
    if (pipe(fds) != 0) return;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    lvtest::ChildOptions quiet_errors;
    quiet_errors.stderr_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                                           "0", "1024x768x24", "-nolisten", "tcp"},
                  quiet_errors);
    if (quiet_errors.stderr_fd >= 0) close(quiet_errors.stderr_fd);
    close(fds[1]);
    char buffer[16] = {};
    ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (n <= 0) return;
    std::string number(buffer, static_cast<std::size_t>(n));
    while (!number.empty() && number.back() == '\n') number.pop_back();
    std::string display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumivox-bench-bus", 1);
    lvtest::ChildOptions quiet;
    quiet.output_file = "/dev/null";
    quiet.errors_too = true;
    tray_.emplace(std::vector<std::string>{"trayer", "--edge", "bottom", "--align", "right",
                                           "--widthtype", "pixel", "--width", "96", "--heighttype",
                                           "pixel", "--height", "32"},
                  quiet);
    // The controller adds its icon once; the tray host must own the tray before it starts.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (system("xdotool search --classname trayer >/dev/null 2>&1") == 0) {
        name_ = display;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::optional<lvtest::ChildProcess> xvfb_;
  std::optional<lvtest::ChildProcess> tray_;
  std::string name_;
};

void RunStartup(benchmark::State& state, const std::string& ui,
                const std::string& program = std::string(LV_PROGRAM_DIR) + "/lumivox-tray") {
  if (ui == "qt" && !Display::Get().ok()) {
    state.SkipWithError("no private X display with a tray host (Xvfb, trayer, xdotool)");
    return;
  }
  const std::vector<std::string> baseline =
      ui == "qt" ? std::vector<std::string>{std::string(LV_BENCH_DIR) + "/minimal_tray_icon"}
                 : std::vector<std::string>{
                       "/bin/sh", "-c", std::string("echo '") + kReadyLine + "'; exec sleep 60"};
  const std::string baseline_ready = ui == "qt" ? "tray shown" : kReadyLine;
  std::vector<double> ours_s, base_s, ours_mb, base_mb;
  int run = 0;
  for (auto _ : state) {
    Started base =
        StartOnce(baseline, {"XDG_CONFIG_HOME=" + ScratchDir() + "/config"}, baseline_ready);
    Started ours = StartOnce({program}, TrayEnvironment(ui, run++));
    if (!ours.ok || !base.ok) {
      state.SkipWithError(!ours.ok ? "lumivox-tray never added its icon"
                                   : "the baseline never showed its icon");
      return;
    }
    state.SetIterationTime(ours.seconds);
    ours_s.push_back(ours.seconds);
    base_s.push_back(base.seconds);
    ours_mb.push_back(ours.peak_rss_mb);
    base_mb.push_back(base.peak_rss_mb);
  }
  const double base_time = lvbench::Median(base_s);
  const double base_memory = lvbench::Median(base_mb);
  state.counters["startup_ms"] = 1000 * lvbench::Median(ours_s);
  state.counters["baseline_ms"] = 1000 * base_time;
  state.counters["ratio"] = base_time > 0 ? lvbench::Median(ours_s) / base_time : 0;
  state.counters["peak_rss_mb"] = lvbench::Median(ours_mb);
  state.counters["baseline_rss_mb"] = base_memory;
  state.counters["rss_ratio"] = base_memory > 0 ? lvbench::Median(ours_mb) / base_memory : 0;
}

void BM_StartupToFirstIconHeadless(benchmark::State& state) {
  RunStartup(state, "headless");
}
void BM_StartupToFirstIconQt(benchmark::State& state) {
  RunStartup(state, "qt");
}

void BM_InstalledStartupToFirstIconHeadless(benchmark::State& state) {
  std::string prefix = ScratchDir() + "/installed";
  for (const char* component : {"controller", "standins", "plshared"}) {
    std::string command = std::string(LV_CMAKE_COMMAND) + " --install " + LV_BUILD_DIR +
                          " --prefix " + prefix + " --component " + component + " >/dev/null";
    if (system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
  }
  RunStartup(state, "headless", prefix + "/bin/lumivox-tray");
}

BENCHMARK(BM_StartupToFirstIconHeadless)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_StartupToFirstIconQt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_InstalledStartupToFirstIconHeadless)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
