// RefreshStatistics with a full text of 19999 characters (the most the text holds before a cut):
// the time of one refresh, against the least a refresh does, in the same run. ratio = refresh time
// / baseline time; refresh_us is the absolute figure (goal: under 300 us, so that a 100 ms period
// costs under 0.3 % of a processor). The counters come from a table that answers at once (the
// dialog's own cost), or from the stand-in receiver through its client library (what a user's
// refresh costs).
//
// The floor: putting a text of the same length into the edit control; from the stand-in, also the
// four figures read from the receiver's global status, kept open, each read under the status
// table's lock as every reader's is. What the refresh adds to it is the client library's look at
// the handle and the receiver, the date and time, and the new block on top of the text.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "app/main_frame.h"
#include "bench/support/bench_support.h"
#include "command/receiver_commands.h"
#include "dialogs/statistics_dlg.h"
#include "platform/registry/registry.h"
#include "platform/ui/resource_types.h"
#include "platform/ui/ui_testing.h"
#include "receiver/library/receiver_library.h"
#include "receiver/receiver_notifications.h"
#include "resources/catalogue.h"
#include "shared/ipc/global_status.h"
#include "sim/common/receiver_channels.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFullText = 19999;

std::int32_t Count(LVOX_HANDLE, std::uint32_t* value) {
  return *value = 123456789, 1;
}
std::int32_t Rate(LVOX_HANDLE, float* value) {
  return *value = 0.00025f, 1;
}

class BenchStatisticsDlg : public CStatisticsDlg {
 public:
  // `read_figures` reads what a refresh reads from elsewhere, for the floor; none for a table that
  // answers at once.
  BenchStatisticsDlg(benchmark::State& state, int batch, std::function<void()> read_figures)
      : state_(state), batch_(batch), read_figures_(std::move(read_figures)) {
    for (std::size_t i = 0; i < kFullText; ++i) full_ += static_cast<char>('a' + i % 26);
  }

  // Runs the measurement inside the open dialog, then closes it.
  win::BOOL OnInitDialog() override {
    CStatisticsDlg::OnInitDialog();
    double ours_s = 0, base_s = 0;
    std::size_t refreshes = 0;
    for (auto _ : state_) {
      const Clock::time_point start = Clock::now();
      for (int i = 0; i < batch_; ++i) {
        m_strStatistics = full_;
        RefreshStatistics();
      }
      const Clock::time_point middle = Clock::now();
      for (int i = 0; i < batch_; ++i) {
        if (read_figures_) read_figures_();
        m_strStatistics = full_;
        m_strStatistics += full_.substr(0, 200);
        SetDlgItemText(1031, m_strStatistics.c_str());
      }
      const Clock::time_point end = Clock::now();
      const double ours = std::chrono::duration<double>(middle - start).count();
      ours_s += ours;
      base_s += std::chrono::duration<double>(end - middle).count();
      state_.SetIterationTime(ours / batch_);
      refreshes += static_cast<std::size_t>(batch_);
    }
    if (refreshes != 0) {
      state_.counters["refresh_us"] = 1e6 * ours_s / static_cast<double>(refreshes);
      state_.counters["baseline_us"] = 1e6 * base_s / static_cast<double>(refreshes);
      state_.counters["ratio"] = ours_s / base_s;
    }
    EndDialog(win::IDOK);
    return win::TRUE;
  }

 private:
  benchmark::State& state_;
  int batch_;
  std::function<void()> read_figures_;
  std::string full_;
};

bool StartUi(benchmark::State& state) {
  setenv("LUMIVOX_UI", "headless", 1);
  win::AfxSetResourceCatalogue(&lumivox_resources::ProgramCatalogue());
  std::string error;
  if (platform::ui::StartBackend(&error)) return true;
  state.SkipWithError(error.c_str());
  return false;
}

// Refreshes `batch` times in each iteration.
void RunDialog(benchmark::State& state, int batch, std::function<void()> read_figures = {}) {
  BenchStatisticsDlg dialog(state, batch, std::move(read_figures));
  if (dialog.DoModal() != win::IDOK) state.SkipWithError("the dialog did not open");
}

void BM_RefreshStatisticsWithAFullText(benchmark::State& state) {
  if (!StartUi(state)) return;
  static ReceiverLibrary library = LinkedReceiverLibrary();
  library.DRGlobalStatusGetNoStreamByteRcvd = &Count;
  library.DRGlobalStatusGetNoFileLost = &Count;
  library.DRGlobalStatusGetNoFileRcvd = &Count;
  library.DRGlobalStatusGetBER = &Rate;
  SetReceiverLibrary(&library);
  RunDialog(state, 200);
  SetReceiverLibrary(nullptr);
}
BENCHMARK(BM_RefreshStatisticsWithAFullText)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);

// The stand-in receiver in an installation of the scratch folder, FullPath naming it.
bool StartStandIn(benchmark::State& state) {
  const std::filesystem::path install = std::filesystem::path(lvbench::ScratchDir()) / "install";
  std::filesystem::create_directories(install);
  const auto bin =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
  std::error_code ignored;
  std::filesystem::remove(install / "LvoxRcvr.exe", ignored);
  std::filesystem::create_symlink(bin / "LvoxRcvr.exe", install / "LvoxRcvr.exe");
  std::ofstream(install / "LvoxRcvr.ini") << "[Scan]\nAutoScan = 0\n";
  win::HKEY key = nullptr;
  win::DWORD disposition = 0;
  const std::string directory = install.string();
  if (win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLM", 0,
                           nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key,
                           &disposition) != win::ERROR_SUCCESS) {
    state.SkipWithError("no registry");
    return false;
  }
  win::RegSetValueExA(key, "FullPath", 0, win::REG_SZ,
                      reinterpret_cast<const win::BYTE*>(directory.c_str()),
                      static_cast<win::DWORD>(directory.size() + 1));
  win::RegCloseKey(key);
  win::DWORD pid = 0;
  std::uint32_t status = 0;
  if (LaunchReceiver(&pid) == 0 || (NotificationHandle = LinkedReceiverLibrary().DRRegister(
                                        kControllerClientId, &status)) == nullptr) {
    state.SkipWithError("the stand-in receiver did not start");
    return false;
  }
  return true;
}

void BM_RefreshStatisticsWithAFullTextFromTheStandIn(benchmark::State& state) {
  if (!StartUi(state)) return;
  if (StartStandIn(state)) {
    unsigned long status = 0;
    CPLGlobalStatus global(&status, 0, lvsim::kGlobalStatusName, lvsim::kLockTimeoutMs);
    if (status != GLOBAL_STATUS_NO_ERROR) {
      state.SkipWithError("the stand-in's global status cannot be opened");
    } else {
      RunDialog(state, 5, [&global] {
        double bytes = 0;
        long lost = 0, received = 0, rate = 0;
        benchmark::DoNotOptimize(global.GetScaledTotal(&bytes) + global.GetSecondTotal(&lost) +
                                 global.GetFirstTotal(&received) + global.GetCurrentValue(&rate));
      });
    }
  }
  std::uint32_t status = 0;
  if (LVOX_HANDLE handle = NotificationHandle.exchange(nullptr)) {
    LinkedReceiverLibrary().DRUnregister(handle, &status);
  }
  win::DWORD close_status = 0;
  RequestReceiverClose(1, &close_status);
}
BENCHMARK(BM_RefreshStatisticsWithAFullTextFromTheStandIn)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);

}  // namespace
