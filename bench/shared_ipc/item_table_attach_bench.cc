// What attaching to the shared item table and detaching from it cost: a CXSharedMemObject opened by
// name and destroyed again, against the least that any attach and detach need. An attach cannot do
// with less than two named opens, its mutex and its section: the mutex is taken before the header
// is looked at (its creator holds it until the header is written), the section is mapped whole, and
// the attach count changes under the mutex; a detach changes the count under the mutex again and
// closes both. The baseline does exactly that with the kernel objects' calls, and nothing more (no
// checks of the header, no names built). Counting a single section open as the floor, as this
// benchmark once did, left out the mutex that the table's own rules require. The attach count holds
// to the living attachments, which the kernel objects count on each attach and each detach; the
// argument is how many other attachments are open meanwhile (each is an opening to count). Each
// iteration runs a batch of ours and a batch of the baseline, so both see the same machine load;
// `ratio` is ours divided by the baseline.
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/kernel/kernel_objects.h"
#include "shared/ipc/shared_mem_object.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 50;
constexpr char kTable[] = "AttachBench";
// The table's mutex and section, as the table names them.
constexpr char kTableMutex[] = "AttachBench_SMO_Lock";
constexpr char kTableSection[] = "AttachBench_SMO_ShareMem";
// Where the attach count lies in the section.
constexpr std::size_t kAttachCountOffset = 16;

double Nanoseconds(Clock::duration duration) {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
}

void AttachAndDetach(benchmark::State& state) {
  unsigned long status = 0;
  CXSharedMemObject creator(kTable, win::INFINITE, 1, 64, 32, &status);
  if (status != SMO_NO_ERROR) std::abort();
  std::vector<std::unique_ptr<CXSharedMemObject>> others;
  for (int i = 0; i < state.range(0); ++i) {
    others.push_back(std::make_unique<CXSharedMemObject>(kTable, win::INFINITE, &status));
    if (status != SMO_NO_ERROR) std::abort();
  }
  Clock::duration ours{}, baseline{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      CXSharedMemObject opener(kTable, win::INFINITE, &status);
      benchmark::DoNotOptimize(status);
    }
    const Clock::time_point middle = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      win::HANDLE mutex = win::OpenMutexA(win::MUTEX_ALL_ACCESS, win::FALSE, kTableMutex);
      win::WaitForSingleObject(mutex, win::INFINITE);
      win::HANDLE section =
          win::OpenFileMappingA(win::FILE_MAP_ALL_ACCESS, win::FALSE, kTableSection);
      auto* view =
          static_cast<win::BYTE*>(win::MapViewOfFile(section, win::FILE_MAP_ALL_ACCESS, 0, 0, 0));
      auto* attach_count = reinterpret_cast<volatile win::DWORD*>(view + kAttachCountOffset);
      *attach_count = *attach_count + 1;
      win::ReleaseMutex(mutex);
      win::WaitForSingleObject(mutex, win::INFINITE);
      *attach_count = *attach_count - 1;
      win::UnmapViewOfFile(view);
      win::CloseHandle(section);
      win::ReleaseMutex(mutex);
      win::CloseHandle(mutex);
    }
    const Clock::time_point end = Clock::now();
    ours += middle - start;
    baseline += end - middle;
  }
  const auto operations = static_cast<double>(state.iterations() * kBatch);
  state.counters["attach_detach_us"] = Nanoseconds(ours) / operations / 1000;
  state.counters["baseline_us"] = Nanoseconds(baseline) / operations / 1000;
  state.counters["ratio"] = Nanoseconds(ours) / Nanoseconds(baseline);
}
BENCHMARK(AttachAndDetach)->Arg(0)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
