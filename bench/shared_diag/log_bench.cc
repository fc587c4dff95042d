// WriteLogLine against a plain open, seek-to-end, write, close loop writing lines of the same
// length into the same directory, measured in the same run. `ratio` is our lines per second over
// the baseline's (above 1 means faster than the baseline).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/clock.h"
#include "platform/file/file_api.h"
#include "shared/diag/log_file.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string g_work_dir;

double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

void BM_WriteLogLine(benchmark::State& state) {
  const std::string log_path = g_work_dir + "/bench.log";
  const std::string plain_path = g_work_dir + "/plain.log";
  const char* text = "Receiver started, waiting for the first broadcaster";
  LogFileRecord* record = OpenLogFile(log_path.c_str(), "LvoxRcvr", 1000, kLogToFile, 1);
  if (record == nullptr) {
    state.SkipWithError("cannot open the log");
    return;
  }
  // The baseline writes exactly the bytes of one of our lines.
  win::SYSTEMTIME now;
  win::GetLocalTime(&now);
  char line[kLogLineBufferSize];
  const int length = FormatLogLine(*record, now, "MAJOR", text, line, sizeof line);
  win::OFSTRUCT reopen{};
  win::_lclose(win::OpenFile(plain_path.c_str(), &reopen, win::OF_CREATE));

  std::vector<double> ours_ns;
  std::vector<double> baseline_ns;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    if (WriteLogLine(record, "MAJOR", text) != 1) state.SkipWithError("write failed");
    Clock::time_point middle = Clock::now();
    win::HFILE file = win::OpenFile(plain_path.c_str(), &reopen, win::OF_WRITE);
    win::_llseek(file, 0, win::FILE_END);
    win::_lwrite(file, line, static_cast<win::UINT>(length));
    win::_lclose(file);
    Clock::time_point end = Clock::now();
    ours_ns.push_back(std::chrono::duration<double, std::nano>(middle - start).count());
    baseline_ns.push_back(std::chrono::duration<double, std::nano>(end - middle).count());
  }
  CloseLogFile(record);
  double ours = Median(ours_ns);
  double baseline = Median(baseline_ns);
  state.counters["ours_lines_per_s"] = ours > 0 ? 1e9 / ours : 0;
  state.counters["baseline_lines_per_s"] = baseline > 0 ? 1e9 / baseline : 0;
  state.counters["ratio"] = ours > 0 ? baseline / ours : 0;
}

BENCHMARK(BM_WriteLogLine)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  // A directory of the benchmark's own for the files and the semaphore.
  std::string pattern = std::filesystem::temp_directory_path().string() + "/plshared-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  g_work_dir = pattern;
  setenv("LUMIVOX_RUNTIME_DIR", (g_work_dir + "/run").c_str(), 1);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(g_work_dir, ignored);
  return 0;
}
