// RefreshStatistics with a full text of 19999 characters (the most the text holds before a cut):
// the time of one refresh, against putting a text of the same length into the edit control alone,
// the least any refresh does, in the same run. ratio = refresh time / baseline time; refresh_us is
// the absolute figure (goal: under 1000 us, so that a 100 ms period costs under 1 % of a
// processor). The counters come from a table that answers at once: the library's own cost is the
// receiver's, not the dialog's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>

#include "app/main_frame.h"
#include "dialogs/statistics_dlg.h"
#include "platform/ui/ui_testing.h"
#include "receiver/receiver_library.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFullText = 19999;
constexpr int kBatch = 200;

std::int32_t Count(LVOX_HANDLE, std::uint32_t* value) {
  return *value = 123456789, 1;
}
std::int32_t Rate(LVOX_HANDLE, float* value) {
  return *value = 0.00025f, 1;
}

class BenchStatisticsDlg : public CStatisticsDlg {
 public:
  explicit BenchStatisticsDlg(benchmark::State& state) : state_(state) {
    for (std::size_t i = 0; i < kFullText; ++i) full_ += static_cast<char>('a' + i % 26);
  }

  // Runs the measurement inside the open dialog, then closes it.
  win::BOOL OnInitDialog() override {
    CStatisticsDlg::OnInitDialog();
    double ours_s = 0, base_s = 0;
    std::size_t refreshes = 0;
    for (auto _ : state_) {
      const Clock::time_point start = Clock::now();
      for (int i = 0; i < kBatch; ++i) {
        m_strStatistics = full_;
        RefreshStatistics();
      }
      const Clock::time_point middle = Clock::now();
      for (int i = 0; i < kBatch; ++i) {
        m_strStatistics = full_;
        m_strStatistics += full_.substr(0, 200);
        SetDlgItemText(1031, m_strStatistics.c_str());
      }
      const Clock::time_point end = Clock::now();
      const double ours = std::chrono::duration<double>(middle - start).count();
      ours_s += ours;
      base_s += std::chrono::duration<double>(end - middle).count();
      state_.SetIterationTime(ours / kBatch);
      refreshes += kBatch;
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
  std::string full_;
};

void BM_RefreshStatisticsWithAFullText(benchmark::State& state) {
  setenv("LUMIVOX_UI", "headless", 1);
  std::string error;
  if (!platform::ui::StartBackend(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  static ReceiverLibrary library = LinkedReceiverLibrary();
  library.DRGlobalStatusGetNoStreamByteRcvd = &Count;
  library.DRGlobalStatusGetNoFileLost = &Count;
  library.DRGlobalStatusGetNoFileRcvd = &Count;
  library.DRGlobalStatusGetBER = &Rate;
  SetReceiverLibrary(&library);
  BenchStatisticsDlg dialog(state);
  if (dialog.DoModal() != win::IDOK) state.SkipWithError("the dialog did not open");
  SetReceiverLibrary(nullptr);
}
BENCHMARK(BM_RefreshStatisticsWithAFullText)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
