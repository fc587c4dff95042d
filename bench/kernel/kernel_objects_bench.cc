// Kernel objects against the bare mechanisms they are built on, measured side by side in one run:
// - EventPingPong: a round trip over two auto-reset events between two processes, against the same
//   round trip over two raw futex words in shared memory (goal: ratio at most 1.5);
// - MutexUncontended: named mutex acquire and release against a process-shared pthread mutex (goal:
//   ratio at most 2). `ratio_vs_robust` compares with a robust recursive process-shared pthread
//   mutex, the least that gives the owner-died report an abandoned mutex needs. Ours takes and
//   releases the robust mutex inline, without a call (glibc's robust path dispatches and calls),
//   and keeps no per-thread ownership record; what stays on top of the plain mutex is linking each
//   owned mutex into and out of the thread's robust list (the only way the kernel marks it when its
//   owner dies, without polling) and the lock-free handle lookup, twice per pair. The ratio comes
//   out near 1.8 on a quiet machine and near 2 on a loaded one;
// - WaitAnyWake: the wake-up latency of WaitForMultipleObjects over 2 and 8 events against
//   WaitForSingleObject (the signalled event is the last of the set);
// - ZeroMsTryOfAHeldLock: a wait of 0 ms on a one-unit semaphore whose unit another (living)
//   process holds, which looks whether that process still lives, against the same try on one that
//   this process holds, which has nothing to look at: what the look costs.
// Each iteration runs a batch of ours and a batch of the baseline, so both see the same machine
// load; `ratio` is ours divided by the baseline.
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/futex.h"
#include "platform/kernel/kernel_objects.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 200;

// A binary semaphore on one futex word: the least that a cross-process wake-up needs.
void FutexPost(std::atomic<std::uint32_t>& word) {
  word.store(1, std::memory_order_release);
  platform::FutexWake(word, 1, platform::FutexScope::kShared);
}
void FutexTake(std::atomic<std::uint32_t>& word) {
  while (word.exchange(0, std::memory_order_acq_rel) == 0) {
    platform::FutexWait(word, 0, platform::FutexScope::kShared, std::nullopt);
  }
}

struct SharedWords {
  std::atomic<std::uint32_t> ping;
  std::atomic<std::uint32_t> pong;
  std::atomic<std::uint32_t> stop;
  pthread_mutex_t mutex;
  pthread_mutex_t robust_mutex;
};

// Shared memory for the baselines: a section, so that both sides map the same bytes.
class SharedBlock {
 public:
  SharedBlock() {
    section_ = win::CreateFileMappingA(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0,
                                       sizeof(SharedWords), nullptr);
    words_ = static_cast<SharedWords*>(
        win::MapViewOfFile(section_, win::FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (words_ == nullptr) std::abort();
  }
  ~SharedBlock() {
    win::UnmapViewOfFile(words_);
    win::CloseHandle(section_);
  }
  SharedWords* words() const { return words_; }

 private:
  win::HANDLE section_;
  SharedWords* words_;
};

double Nanoseconds(Clock::duration duration) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
}

void Report(benchmark::State& state, Clock::duration ours, Clock::duration baseline,
            std::int64_t operations) {
  state.counters["ours_ns"] = Nanoseconds(ours) / static_cast<double>(operations);
  state.counters["baseline_ns"] = Nanoseconds(baseline) / static_cast<double>(operations);
  state.counters["ratio"] = Nanoseconds(ours) / Nanoseconds(baseline);
}

void EventPingPong(benchmark::State& state) {
  SharedBlock block;
  SharedWords* words = block.words();
  win::HANDLE ping = win::CreateEventA(nullptr, win::FALSE, win::FALSE, "bench-ping");
  win::HANDLE pong = win::CreateEventA(nullptr, win::FALSE, win::FALSE, "bench-pong");
  pid_t child = fork();
  if (child == 0) {
    // The other process answers each ping, ours and the baseline's in turn, batch by batch.
    win::HANDLE their_ping = win::OpenEventA(win::EVENT_ALL_ACCESS, win::FALSE, "bench-ping");
    win::HANDLE their_pong = win::OpenEventA(win::EVENT_ALL_ACCESS, win::FALSE, "bench-pong");
    for (;;) {
      for (int i = 0; i < kBatch; ++i) {
        win::WaitForSingleObject(their_ping, win::INFINITE);
        if (words->stop.load() != 0) _exit(0);
        win::SetEvent(their_pong);
      }
      for (int i = 0; i < kBatch; ++i) {
        FutexTake(words->ping);
        if (words->stop.load() != 0) _exit(0);
        FutexPost(words->pong);
      }
    }
  }
  Clock::duration ours{}, baseline{};
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      win::SetEvent(ping);
      win::WaitForSingleObject(pong, win::INFINITE);
    }
    Clock::time_point middle = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      FutexPost(words->ping);
      FutexTake(words->pong);
    }
    Clock::time_point end = Clock::now();
    ours += middle - start;
    baseline += end - middle;
  }
  words->stop.store(1);
  win::SetEvent(ping);
  int status;
  waitpid(child, &status, 0);
  Report(state, ours, baseline, state.iterations() * kBatch);
  win::CloseHandle(ping);
  win::CloseHandle(pong);
}
BENCHMARK(EventPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

void MutexUncontended(benchmark::State& state) {
  SharedBlock block;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(&block.words()->mutex, &attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&block.words()->robust_mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  pthread_mutex_t* baseline_mutex = &block.words()->mutex;
  pthread_mutex_t* robust_mutex = &block.words()->robust_mutex;
  win::HANDLE mutex = win::CreateMutexA(nullptr, win::FALSE, "bench-mutex");
  Clock::duration ours{}, baseline{}, robust{};
  for (auto _ : state) {
    Clock::time_point robust_start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      pthread_mutex_lock(robust_mutex);
      pthread_mutex_unlock(robust_mutex);
    }
    robust += Clock::now() - robust_start;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      win::WaitForSingleObject(mutex, win::INFINITE);
      win::ReleaseMutex(mutex);
    }
    Clock::time_point middle = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      pthread_mutex_lock(baseline_mutex);
      pthread_mutex_unlock(baseline_mutex);
    }
    Clock::time_point end = Clock::now();
    ours += middle - start;
    baseline += end - middle;
  }
  Report(state, ours, baseline, state.iterations() * kBatch);
  state.counters["ratio_vs_robust"] = Nanoseconds(ours) / Nanoseconds(robust);
  win::CloseHandle(mutex);
  pthread_mutex_destroy(baseline_mutex);
  pthread_mutex_destroy(robust_mutex);
}
BENCHMARK(MutexUncontended);

// A thread answers pings; its wait covers `count` events (the ping last) in the first half of each
// batch and the ping alone in the second.
void WaitAnyWake(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<win::HANDLE> events;
  for (int i = 0; i < count; ++i) {
    events.push_back(win::CreateEventA(nullptr, win::FALSE, win::FALSE,
                                       ("bench-any-" + std::to_string(i)).c_str()));
  }
  win::HANDLE ping = events.back();
  win::HANDLE pong = win::CreateEventA(nullptr, win::FALSE, win::FALSE, "bench-any-pong");
  std::atomic<bool> stop{false};
  std::thread answerer([&] {
    for (;;) {
      for (int i = 0; i < kBatch; ++i) {
        win::WaitForMultipleObjects(static_cast<win::DWORD>(count), events.data(), win::FALSE,
                                    win::INFINITE);
        if (stop.load()) return;
        win::SetEvent(pong);
      }
      for (int i = 0; i < kBatch; ++i) {
        win::WaitForSingleObject(ping, win::INFINITE);
        if (stop.load()) return;
        win::SetEvent(pong);
      }
    }
  });
  Clock::duration ours{}, baseline{};
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      win::SetEvent(ping);
      win::WaitForSingleObject(pong, win::INFINITE);
    }
    Clock::time_point middle = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      win::SetEvent(ping);
      win::WaitForSingleObject(pong, win::INFINITE);
    }
    Clock::time_point end = Clock::now();
    ours += middle - start;
    baseline += end - middle;
  }
  stop.store(true);
  win::SetEvent(ping);
  answerer.join();
  Report(state, ours, baseline, state.iterations() * kBatch);
  for (win::HANDLE event : events) win::CloseHandle(event);
  win::CloseHandle(pong);
}
BENCHMARK(WaitAnyWake)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void ZeroMsTryOfAHeldLock(benchmark::State& state) {
  SharedBlock block;
  SharedWords* words = block.words();
  win::HANDLE theirs = win::CreateSemaphoreA(nullptr, 1, 1, "bench-held-elsewhere");
  win::HANDLE ours_held = win::CreateSemaphoreA(nullptr, 1, 1, "bench-held-here");
  pid_t child = fork();
  if (child == 0) {
    win::HANDLE lock =
        win::OpenSemaphoreA(win::SEMAPHORE_ALL_ACCESS, win::FALSE, "bench-held-elsewhere");
    if (win::WaitForSingleObject(lock, 0) != win::WAIT_OBJECT_0) _exit(1);
    FutexPost(words->ping);
    FutexTake(words->stop);
    _exit(0);
  }
  FutexTake(words->ping);
  if (win::WaitForSingleObject(ours_held, 0) != win::WAIT_OBJECT_0) std::abort();
  Clock::duration ours{}, baseline{};
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(win::WaitForSingleObject(theirs, 0));
    Clock::time_point middle = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(win::WaitForSingleObject(ours_held, 0));
    }
    Clock::time_point end = Clock::now();
    ours += middle - start;
    baseline += end - middle;
  }
  if (win::WaitForSingleObject(theirs, 0) != win::WAIT_TIMEOUT) std::abort();
  FutexPost(words->stop);
  int status;
  waitpid(child, &status, 0);
  Report(state, ours, baseline, state.iterations() * kBatch);
  win::CloseHandle(theirs);
  win::CloseHandle(ours_held);
}
BENCHMARK(ZeroMsTryOfAHeldLock);

}  // namespace

BENCHMARK_MAIN();
