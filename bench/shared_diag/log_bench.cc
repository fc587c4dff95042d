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

#include "bench/support/bench_support.h"
#include "platform/clock.h"
#include "platform/file/file_api.h"
#include "shared/diag/log_file.h"

namespace {

using Clock = std::chrono::steady_clock;


void BM_WriteLogLine(benchmark::State& state) {
  const std::string log_path = lvbench::ScratchDir() + "/bench.log";
  const std::string plain_path = lvbench::ScratchDir() + "/plain.log";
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
  double ours = lvbench::Median(ours_ns);
  double baseline = lvbench::Median(baseline_ns);
  state.counters["ours_lines_per_s"] = ours > 0 ? 1e9 / ours : 0;
  state.counters["baseline_lines_per_s"] = baseline > 0 ? 1e9 / baseline : 0;
  state.counters["ratio"] = ours > 0 ? baseline / ours : 0;
}

BENCHMARK(BM_WriteLogLine)->MinTime(1.0);

}  // namespace
