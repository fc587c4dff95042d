// WriteLogLine against a loop that makes the same guarantees by hand, writing lines of the same
// length into the same directory, measured in the same run: take the file's named semaphore, open
// the file for writing with exclusive sharing, seek to the end, write, close, give the semaphore
// back. `ratio` is our lines per second over the baseline's (above 1 means faster than the
// baseline); the goal is at least 0.9. Each round writes one line of each, alternately, and the
// ratio is of the medians of the rounds, so that one run is the measurement.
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
#include "platform/kernel/kernel_objects.h"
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
  char semaphore_name[kLogNameSize];
  BuildLogSemaphoreName(plain_path.c_str(), semaphore_name, sizeof semaphore_name);
  win::HANDLE semaphore = win::CreateSemaphoreA(nullptr, 1, 1, semaphore_name);
  if (semaphore == nullptr) {
    state.SkipWithError("cannot make the baseline's semaphore");
    CloseLogFile(record);
    return;
  }

  std::vector<double> ours_ns;
  std::vector<double> baseline_ns;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    if (WriteLogLine(record, "MAJOR", text) != 1) state.SkipWithError("write failed");
    Clock::time_point middle = Clock::now();
    if (win::WaitForSingleObject(semaphore, 1000) != win::WAIT_OBJECT_0) {
      state.SkipWithError("baseline semaphore");
    }
    win::HFILE file =
        win::OpenFile(plain_path.c_str(), &reopen, win::OF_WRITE | win::OF_SHARE_EXCLUSIVE);
    win::_llseek(file, 0, win::FILE_END);
    win::_lwrite(file, line, static_cast<win::UINT>(length));
    win::_lclose(file);
    win::ReleaseSemaphore(semaphore, 1, nullptr);
    Clock::time_point end = Clock::now();
    ours_ns.push_back(std::chrono::duration<double, std::nano>(middle - start).count());
    baseline_ns.push_back(std::chrono::duration<double, std::nano>(end - middle).count());
  }
  CloseLogFile(record);
  win::CloseHandle(semaphore);
  double ours = lvbench::Median(ours_ns);
  double baseline = lvbench::Median(baseline_ns);
  state.counters["ours_lines_per_s"] = ours > 0 ? 1e9 / ours : 0;
  state.counters["baseline_lines_per_s"] = baseline > 0 ? 1e9 / baseline : 0;
  state.counters["ratio"] = ours > 0 ? baseline / ours : 0;
}

BENCHMARK(BM_WriteLogLine)->MinTime(1.0);

}  // namespace
