// UpdateProgress of the channel-scan progress dialog, called from another thread as the receiver
// library's thread calls it: the latency from the call to the controls holding the report's texts
// (it returns once the dialog's thread has put them in, so the return is the moment they show),
// median and 99th percentile. The baseline, in the same run, is one bare synchronous message from
// that thread to the same dialog (WM_NULL), the least any cross-thread change costs.
// ratio = median latency / median baseline. Goal: p99_us under 5000 on the headless backend, so
// that a scan of 100 channels at 10 ms each shows every channel.
//
// The backend is the process's: LUMIVOX_UI=headless (the default) or LUMIVOX_UI=qt, which starts a
// private Xvfb display when none is set.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_support.h"
#include "platform/ui/resource_types.h"
#include "platform/ui/ui_testing.h"
#include "resources/catalogue.h"
#include "scan/channel_scan_dlg.h"
#include "tests/platform/ui/desktop.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReportsPerIteration = 100;

double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  return samples[at];
}

std::string Backend() {
  const char* ui = getenv("LUMIVOX_UI");
  return ui != nullptr && std::string(ui) == "qt" ? "qt" : "headless";
}

void BM_UpdateProgressFromAnotherThread(benchmark::State& state) {
  const std::string backend = Backend();
  setenv("LUMIVOX_UI", backend.c_str(), 1);
  if (backend == "qt" && getenv("DISPLAY") == nullptr && !lvtest::Desktop::Shared().ok()) {
    state.SkipWithError("no X display and no Xvfb to make one");
    return;
  }
  win::AfxSetResourceCatalogue(&lumivox_resources::ProgramCatalogue());
  std::string error;
  if (!platform::ui::StartBackend(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  CChannelScanDlg dialog(nullptr);
  std::vector<double> ours_us, base_us;
  std::string finalText;
  std::thread library([&] {
    while (!dialog.HasLiveWindow()) std::this_thread::yield();
    const win::HWND window = dialog.m_hWnd;
    dialog.UpdateProgress(600, 0, 0xFFFF);  // out of its waiting state
    unsigned channel = 0;
    for (auto _ : state) {
      double iteration_us = 0;
      for (int i = 0; i < kReportsPerIteration; ++i) {
        channel = (channel + 1) % 100;
        const Clock::time_point start = Clock::now();
        dialog.UpdateProgress(600 - channel, channel, channel / 2);
        const Clock::time_point middle = Clock::now();
        win::SendMessageA(window, win::WM_NULL, 0, 0);
        const Clock::time_point end = Clock::now();
        const double ours = std::chrono::duration<double, std::micro>(middle - start).count();
        ours_us.push_back(ours);
        base_us.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
        iteration_us += ours;
      }
      state.SetIterationTime(iteration_us / 1e6 / kReportsPerIteration);
    }
    char text[16] = {};
    dialog.GetDlgItemText(IDC_SCAN_CURRENT_CHANNEL, text, sizeof text);
    finalText = text;
    if (finalText != std::to_string(channel)) state.SkipWithError("the last report is not shown");
    dialog.EndAsPlainCancel();
  });
  dialog.DoModal();
  library.join();
  state.SetLabel(backend);
  state.counters["median_us"] = Percentile(ours_us, 0.5);
  state.counters["p99_us"] = Percentile(ours_us, 0.99);
  state.counters["baseline_median_us"] = Percentile(base_us, 0.5);
  state.counters["baseline_p99_us"] = Percentile(base_us, 0.99);
  state.counters["ratio"] = Percentile(ours_us, 0.5) / Percentile(base_us, 0.5);
}
BENCHMARK(BM_UpdateProgressFromAnotherThread)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50);

}  // namespace
