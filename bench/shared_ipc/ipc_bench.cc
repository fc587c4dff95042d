// Throughput of the FIFOs against the obvious alternatives, measured in the same run:
// - CIPCCircularFifo between a producer process and this process, one element per Put and up to 64
//   per Get, against a Boost.Interprocess message_queue of the same element size;
// - CLocalCircularFifo between two threads against a std::mutex-guarded std::deque;
// - CPLREDataFlowStatus::SetStatus with a global status attached, against one plain write of the
//   same record into its table.
// Each benchmark reports `ratio`: our throughput divided by the baseline's.
//
// The shared FIFO's runs used to fall into two groups: a fast one, and a slow one in which the
// consumer slept on the data event after nearly every time it drained the FIFO, so that each next
// Put paid for waking it. Each run therefore tells its group: `sleeps_per_round` counts the
// consumer's sleeps (its voluntary context switches) in a round of ours, `boost_sleeps_per_round`
// the same for the message queue's, and the label says "slow group" when ours slept in at least
// half of its waits for the data event (`waits_per_round`), "fast group" otherwise.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <boost/interprocess/ipc/message_queue.hpp>

#include "bench/support/bench_support.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/process/process.h"
#include "shared/ipc/data_flow_status.h"
#include "shared/ipc/global_status.h"
#include "shared/ipc/ipc_circular_fifo.h"
#include "shared/ipc/local_circular_fifo.h"
#include "shared/ipc/shared_mem_object.h"

namespace {

namespace bip = boost::interprocess;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kElementsPerRound = 50000;
constexpr unsigned long kCapacity = 4096;
constexpr unsigned long kBatch = 64;
std::string gSelf;  // this program, started again as the producer

std::string Name(const char* what, unsigned long size) {
  return std::string("bench_") + what + "_" + std::to_string(size);
}

// ---- placement -------------------------------------------------------------------------------

// The shared FIFO's producer and consumer each run on a processor of their own, the same two for
// both contenders: the figure is then the queue's, not the scheduler's placement of two processes.
// Left to the scheduler, a consumer that shares a processor with other work is descheduled for
// whole time slices, and how much of a round it misses depends on where the scheduler happened to
// put it, not on the queue (an overwriting ring loses what arrives meanwhile, a blocking queue
// stops its sender). The two are the least busy of the processors this process may use, measured
// over a moment before the rounds begin.
struct Placement {
  int producer = -1;  // -1: not pinned (fewer than two processors allowed)
  int consumer = -1;
};

// Busy and total ticks of every processor, from /proc/stat.
std::vector<std::pair<std::uint64_t, std::uint64_t>> ProcessorTicks() {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ticks;
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    std::size_t processor = 0;
    fields >> processor;
    std::uint64_t value = 0, total = 0, idle = 0;
    for (int column = 0; fields >> value; ++column) {
      total += value;
      if (column == 3 || column == 4) idle += value;  // idle and iowait
    }
    if (ticks.size() <= processor) ticks.resize(processor + 1);
    ticks[processor] = {total - idle, total};
  }
  return ticks;
}

Placement ChoosePlacement() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return {};
  const auto before = ProcessorTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto after = ProcessorTicks();
  std::vector<std::pair<double, int>> load;  // busy share, processor
  for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
    if (!CPU_ISSET(processor, &allowed)) continue;
    double busy = 0;
    if (std::size_t(processor) < before.size() && std::size_t(processor) < after.size()) {
      const std::uint64_t total = after[processor].second - before[processor].second;
      if (total != 0) busy = double(after[processor].first - before[processor].first) / total;
    }
    load.emplace_back(busy, processor);
  }
  std::sort(load.begin(), load.end());
  return {load[0].second, load[1].second};
}

// Keeps the calling thread on one processor; -1 leaves it where it is.
void PinThisThread(int processor) {
  if (processor < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity");
}

// For one benchmark: the placement chosen, with the calling thread (the consumer) on its processor
// until the benchmark ends, when the thread may run anywhere it could before.
class PlacedConsumer {
 public:
  PlacedConsumer() {
    CPU_ZERO(&original_);
    restore_ = sched_getaffinity(0, sizeof original_, &original_) == 0;
    placement_ = ChoosePlacement();
    PinThisThread(placement_.consumer);
  }
  ~PlacedConsumer() {
    if (restore_) sched_setaffinity(0, sizeof original_, &original_);
  }
  PlacedConsumer(const PlacedConsumer&) = delete;
  PlacedConsumer& operator=(const PlacedConsumer&) = delete;
  const Placement& placement() const { return placement_; }

 private:
  cpu_set_t original_;
  bool restore_ = false;
  Placement placement_;
};

// ---- producer process ----------------------------------------------------------------------

// Waits for "go" (a round) or "quit"; each round puts kElementsPerRound numbered elements.
template <class SendOne, class EndRound>
int ProduceRounds(const std::string& name, SendOne send_one, EndRound end_round) {
  win::HANDLE events[2] = {
      win::CreateEventA(nullptr, win::FALSE, win::FALSE, (name + ".go").c_str()),
      win::CreateEventA(nullptr, win::TRUE, win::FALSE, (name + ".quit").c_str())};
  win::HANDLE ready = win::CreateEventA(nullptr, win::TRUE, win::FALSE, (name + ".ready").c_str());
  win::SetEvent(ready);
  while (win::WaitForMultipleObjects(2, events, win::FALSE, win::INFINITE) == win::WAIT_OBJECT_0) {
    for (std::uint32_t sequence = 0; sequence < kElementsPerRound; ++sequence) {
      if (!send_one(sequence)) return 2;
    }
    end_round();
  }
  return 0;
}

int Producer(const std::string& kind, unsigned long size, int processor) {
  PinThisThread(processor);
  std::vector<char> element(size, 'e');
  if (kind == "ours") {
    const std::string name = Name("fifo", size);
    CIPCCircularFifo fifo(name.c_str(), win::INFINITE);
    return ProduceRounds(
        name,
        [&](std::uint32_t sequence) {
          std::memcpy(element.data(), &sequence, sizeof sequence);
          return fifo.Put(element.data(), 1) == 1;
        },
        [] {});
  }
  const std::string name = Name("mq", size);
  bip::message_queue queue(bip::open_only, name.c_str());
  return ProduceRounds(
      name,
      [&](std::uint32_t sequence) {
        std::memcpy(element.data(), &sequence, sizeof sequence);
        queue.send(element.data(), size, 0);
        return true;
      },
      [] {});
}

// ---- consumer side ---------------------------------------------------------------------------

class ProducerProcess {
 public:
  ProducerProcess(const std::string& kind, unsigned long size, const std::string& name,
                  int processor)
      : go_(win::CreateEventA(nullptr, win::FALSE, win::FALSE, (name + ".go").c_str())),
        quit_(win::CreateEventA(nullptr, win::TRUE, win::FALSE, (name + ".quit").c_str())),
        ready_(win::CreateEventA(nullptr, win::TRUE, win::FALSE, (name + ".ready").c_str())) {
    std::string command = "\"" + gSelf + "\" --producer " + kind + " " + std::to_string(size) +
                          " " + std::to_string(processor);
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    win::STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    win::PROCESS_INFORMATION info{};
    if (!win::CreateProcessA(nullptr, line.data(), nullptr, nullptr, win::FALSE, 0, nullptr,
                             nullptr, &startup, &info)) {
      std::fprintf(stderr, "cannot start the producer\n");
      std::exit(1);
    }
    if (info.hThread != nullptr) win::CloseHandle(info.hThread);
    process_ = info.hProcess;
    win::WaitForSingleObject(ready_, win::INFINITE);
  }
  ~ProducerProcess() {
    win::SetEvent(quit_);
    win::WaitForSingleObject(process_, win::INFINITE);
    for (win::HANDLE handle : {process_, go_, quit_, ready_}) win::CloseHandle(handle);
  }
  void StartRound() { win::SetEvent(go_); }

 private:
  win::HANDLE process_ = nullptr;
  win::HANDLE go_, quit_, ready_;
};

// The calling thread's voluntary context switches so far: each is a sleep, on the data event, a
// lock or the message queue's condition.
std::uint64_t SleepsOfThisThread() {
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0) {
    std::perror("getrusage");
    return 0;
  }
  return static_cast<std::uint64_t>(usage.ru_nvcsw);
}

std::uint32_t SequenceOf(const char* element) {
  std::uint32_t sequence;
  std::memcpy(&sequence, element, sizeof sequence);
  return sequence;
}

// One round through our FIFO: until the round's last element arrives. Returns the elements
// delivered (fewer than sent only if the ring overran), and counts the Gets it took and the times
// it waited for the data event. A Get that delivered fewer than it asked for took everything and
// left the event reset: the consumer then waits for the event at once, as it does after a Get that
// found nothing, rather than take the lock again only to find the FIFO empty.
std::uint64_t ReceiveRoundOurs(CIPCCircularFifo& fifo, win::HANDLE data, unsigned long size,
                               std::vector<char>& buffer, std::uint64_t& gets,
                               std::uint64_t& waits) {
  std::uint64_t delivered = 0;
  for (;;) {
    unsigned long read = 0;
    fifo.Get(buffer.data(), kBatch, &read);
    ++gets;
    delivered += read;
    if (read != 0 && SequenceOf(buffer.data() + (read - 1) * size) == kElementsPerRound - 1) {
      return delivered;
    }
    if (read < kBatch) {
      ++waits;
      win::WaitForSingleObject(data, win::INFINITE);
    }
  }
}

std::uint64_t ReceiveRoundBoost(bip::message_queue& queue, unsigned long size,
                                std::vector<char>& buffer) {
  for (std::uint32_t received = 0; received < kElementsPerRound; ++received) {
    bip::message_queue::size_type length = 0;
    unsigned int priority = 0;
    queue.receive(buffer.data(), size, length, priority);
  }
  return kElementsPerRound;
}

void SharedFifoAgainstMessageQueue(benchmark::State& state) {
  const auto size = static_cast<unsigned long>(state.range(0));
  const std::string fifo_name = Name("fifo", size);
  const std::string queue_name = Name("mq", size);
  CIPCCircularFifo fifo(kCapacity, size, fifo_name.c_str(), win::INFINITE);
  win::HANDLE data =
      win::OpenEventA(win::EVENT_ALL_ACCESS, win::FALSE, (fifo_name + "_IPCFIFO_EvData").c_str());
  bip::message_queue::remove(queue_name.c_str());
  bip::message_queue queue(bip::create_only, queue_name.c_str(), kCapacity, size);
  std::vector<char> buffer(kBatch * size);
  {
    const PlacedConsumer placed;
    const Placement& placement = placed.placement();
    ProducerProcess ours("ours", size, fifo_name, placement.producer);
    ProducerProcess boost("boost", size, queue_name, placement.producer);
    std::uint64_t gets = 0, waits = 0;
    // One round each, untimed, so that both start with their pages mapped and their code warm.
    ours.StartRound();
    ReceiveRoundOurs(fifo, data, size, buffer, gets, waits);
    boost.StartRound();
    ReceiveRoundBoost(queue, size, buffer);
    gets = waits = 0;

    // Rounds alternate, and each side's rate is the median of its rounds, so that a burst of load
    // on the machine spoils one round rather than the figure.
    std::vector<double> ours_rates, boost_rates;
    std::uint64_t ours_elements = 0;
    std::uint64_t ours_sleeps = 0, boost_sleeps = 0;
    for (auto _ : state) {
      const std::uint64_t sleeps_before = SleepsOfThisThread();
      Clock::time_point start = Clock::now();
      ours.StartRound();
      const std::uint64_t delivered = ReceiveRoundOurs(fifo, data, size, buffer, gets, waits);
      Clock::time_point middle = Clock::now();
      const std::uint64_t sleeps_between = SleepsOfThisThread();
      boost.StartRound();
      ReceiveRoundBoost(queue, size, buffer);
      Clock::time_point end = Clock::now();
      ours_sleeps += sleeps_between - sleeps_before;
      boost_sleeps += SleepsOfThisThread() - sleeps_between;
      ours_elements += delivered;
      // Only delivered elements count: a ring that overran does not get credit for what it lost.
      ours_rates.push_back(delivered / std::chrono::duration<double>(middle - start).count());
      boost_rates.push_back(kElementsPerRound /
                            std::chrono::duration<double>(end - middle).count());
    }
    const double ours_rate = lvbench::Median(ours_rates);
    const double boost_rate = lvbench::Median(boost_rates);
    state.counters["ours_per_s"] = ours_rate;
    state.counters["boost_per_s"] = boost_rate;
    state.counters["lost_per_round"] =
        double(state.iterations() * kElementsPerRound - ours_elements) / state.iterations();
    state.counters["gets_per_round"] = double(gets) / state.iterations();
    state.counters["waits_per_round"] = double(waits) / state.iterations();
    state.counters["sleeps_per_round"] = double(ours_sleeps) / state.iterations();
    state.counters["boost_sleeps_per_round"] = double(boost_sleeps) / state.iterations();
    state.SetLabel(2 * ours_sleeps >= waits ? "slow group" : "fast group");
    state.counters["ratio"] = ours_rate / boost_rate;
    state.counters["producer_cpu"] = placement.producer;
    state.counters["consumer_cpu"] = placement.consumer;
  }
  win::CloseHandle(data);
  bip::message_queue::remove(queue_name.c_str());
}
BENCHMARK(SharedFifoAgainstMessageQueue)->Arg(16)->Arg(256)->Iterations(20)->UseRealTime();

// ---- threads -------------------------------------------------------------------------------

struct Element16 {
  std::uint32_t sequence;
  char rest[12];
};

class FlushableFifo final : public CLocalCircularFifo {
 public:
  using CLocalCircularFifo::CLocalCircularFifo;
  // Deferred elements go in with a Put of nothing.
  void Flush() {
    while (m_dwPendingCount != 0) Put(nullptr, 0);
  }
};

// Each round's producer thread runs on `producer_processor`; the caller is on the consumer's.
double LocalFifoRound(FlushableFifo& fifo, int producer_processor, std::uint64_t& delivered) {
  Clock::time_point start = Clock::now();
  std::thread producer([&] {
    PinThisThread(producer_processor);
    Element16 element{};
    for (std::uint32_t sequence = 0; sequence < kElementsPerRound; ++sequence) {
      element.sequence = sequence;
      fifo.Put(&element, 1);
    }
    fifo.Flush();
  });
  Element16 batch[kBatch];
  for (bool done = false; !done;) {
    unsigned long read = 0;
    fifo.Get(batch, kBatch, &read);
    if (read == 0) std::this_thread::yield();
    delivered += read;
    done = read != 0 && batch[read - 1].sequence == kElementsPerRound - 1;
  }
  producer.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double DequeRound(int producer_processor) {
  std::mutex mutex;
  std::deque<Element16> queue;
  Clock::time_point start = Clock::now();
  std::thread producer([&] {
    PinThisThread(producer_processor);
    Element16 element{};
    for (std::uint32_t sequence = 0; sequence < kElementsPerRound; ++sequence) {
      element.sequence = sequence;
      std::lock_guard<std::mutex> hold(mutex);
      queue.push_back(element);
    }
  });
  Element16 batch[kBatch];
  for (bool done = false; !done;) {
    unsigned long read = 0;
    {
      std::lock_guard<std::mutex> hold(mutex);
      while (read < kBatch && !queue.empty()) {
        batch[read++] = queue.front();
        queue.pop_front();
      }
    }
    if (read == 0) std::this_thread::yield();
    done = read != 0 && batch[read - 1].sequence == kElementsPerRound - 1;
  }
  producer.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void LocalFifoAgainstMutexDeque(benchmark::State& state) {
  FlushableFifo fifo(kCapacity, sizeof(Element16));
  const PlacedConsumer placed;
  const int producer = placed.placement().producer;
  std::uint64_t delivered = 0;
  // One round each, untimed, so that both start with their memory touched and their code warm.
  LocalFifoRound(fifo, producer, delivered);
  DequeRound(producer);
  delivered = 0;
  // Rounds alternate, and each side's rate is the median of its rounds, as above.
  std::vector<double> ours_rates, deque_rates;
  for (auto _ : state) {
    std::uint64_t round_delivered = 0;
    const double ours_seconds = LocalFifoRound(fifo, producer, round_delivered);
    const double deque_seconds = DequeRound(producer);
    delivered += round_delivered;
    // Only delivered elements count: a ring that overran does not get credit for what it lost.
    ours_rates.push_back(round_delivered / ours_seconds);
    deque_rates.push_back(kElementsPerRound / deque_seconds);
  }
  const double ours_rate = lvbench::Median(ours_rates);
  const double deque_rate = lvbench::Median(deque_rates);
  state.counters["ours_per_s"] = ours_rate;
  state.counters["deque_per_s"] = deque_rate;
  state.counters["lost_per_round"] =
      double(state.iterations() * kElementsPerRound - delivered) / state.iterations();
  state.counters["ratio"] = ours_rate / deque_rate;
  state.counters["producer_cpu"] = placed.placement().producer;
  state.counters["consumer_cpu"] = placed.placement().consumer;
}
BENCHMARK(LocalFifoAgainstMutexDeque)->Iterations(20)->UseRealTime();

// ---- status channels -----------------------------------------------------------------------

void DataFlowSetStatusWithGlobal(benchmark::State& state) {
  unsigned long status = 0;
  CPLGlobalStatus global(&status, 1, "BenchGlobal", win::INFINITE);
  CPLREDataFlowStatus flow(1, win::INFINITE, 1, &global, &status);
  unsigned long table_status = 0;
  CXSharedMemObject table("BenchPlainTable", win::INFINITE, 0, 1, 740, &table_status);
  _SDataFlowControlerStatus record{};
  table.AddItem(&record, nullptr);
  constexpr int kUpdates = 2000;
  double ours_seconds = 0, baseline_seconds = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kUpdates; ++i) {
      ++record.m_dwUnitCount;
      ++record.m_dwFirstCount;
      flow.SetStatus(&record, sizeof record);
    }
    Clock::time_point middle = Clock::now();
    for (int i = 0; i < kUpdates; ++i) {
      ++record.m_dwUnitCount;
      table.SetItemAt(&record, 0);
    }
    Clock::time_point end = Clock::now();
    ours_seconds += std::chrono::duration<double>(middle - start).count();
    baseline_seconds += std::chrono::duration<double>(end - middle).count();
  }
  state.counters["updates_per_s"] = state.iterations() * kUpdates / ours_seconds;
  state.counters["table_writes_per_s"] = state.iterations() * kUpdates / baseline_seconds;
  state.counters["ratio"] = baseline_seconds / ours_seconds;
}
BENCHMARK(DataFlowSetStatusWithGlobal)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  gSelf = argv[0];
  if (argc == 5 && std::string(argv[1]) == "--producer") {
    return Producer(argv[2], std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]));
  }
  // A runtime directory of our own, which the producer processes inherit.
  lvbench::UseScratchEnvironment();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  lvbench::RemoveScratchDir();
  return 0;
}
