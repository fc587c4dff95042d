// The command client against bare Unix sockets, measured side by side in one run, with the server
// in a second process:
// - QueryReadyRoundTrip: CPLMClient::QueryReady on a bound client over "ncalrpc", against a raw
//   request and reply of the same sizes (the request and response PDUs, 24 and 28 bytes) between
//   the same two processes (goal: ratio at most 1.2);
// - ClientConstruction: CPLMClient construction and destruction against a listening server (bind
//   plus listening check), reported as its median time, against the least a construction does: a
//   raw connection that exchanges the same bytes (bind 72 and bind_ack 72, request 24 and
//   response 32) and closes, and the call lock's named mutex created and closed, as every client
//   creates or opens it when it is made and closes it when it goes (goal: ratio at most 2). The
//   named mutex is the platform's cost, not the client's: with no other handle open each
//   construction makes the object anew and each destruction removes it, which costs several
//   times the whole exchange. `call_lock_ns` and `raw_bytes_ns` give each half of the floor alone.
// Each iteration runs a batch of ours and then a batch of the baseline, so both see the same load;
// `ratio` is the median of ours over the median of the baseline, so that one run is the
// measurement.
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/bench_support.h"
#include "command/plm_client.h"
#include "platform/kernel/kernel_objects.h"
#include "tests/command/plm_test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string gRawSocketPath;

// The raw peer's protocol: each request starts with its own length and the length of the reply
// wanted (16 bits each); the peer reads the whole request and answers that many bytes.
bool ReadExactly(int fd, std::uint8_t* out, std::size_t count) {
  while (count > 0) {
    ssize_t n = recv(fd, out, count, 0);
    if (n <= 0) return false;
    out += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

void ServeRaw(int fd) {
  std::uint8_t buffer[4096];
  for (;;) {
    if (!ReadExactly(fd, buffer, 4)) break;
    std::size_t request = buffer[0] | buffer[1] << 8;
    std::size_t reply = buffer[2] | buffer[3] << 8;
    if (request < 4 || !ReadExactly(fd, buffer + 4, request - 4)) break;
    if (send(fd, buffer, reply, MSG_NOSIGNAL) != static_cast<ssize_t>(reply)) break;
  }
  close(fd);
}

int ConnectRaw() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", gRawSocketPath.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  return fd;
}

void RawExchange(int fd, std::size_t request, std::size_t reply) {
  std::uint8_t buffer[4096] = {};
  buffer[0] = static_cast<std::uint8_t>(request);
  buffer[1] = static_cast<std::uint8_t>(request >> 8);
  buffer[2] = static_cast<std::uint8_t>(reply);
  buffer[3] = static_cast<std::uint8_t>(reply >> 8);
  if (send(fd, buffer, request, MSG_NOSIGNAL) != static_cast<ssize_t>(request)) std::abort();
  if (!ReadExactly(fd, buffer, reply)) std::abort();
}

// The second process: the command interface's server and the raw peer.
pid_t StartServerProcess() {
  int ready[2];
  if (pipe(ready) != 0) std::abort();
  pid_t child = fork();
  if (child != 0) {
    close(ready[1]);
    char started = 0;
    if (read(ready[0], &started, 1) != 1 || started != 1) std::abort();
    close(ready[0]);
    return child;
  }
  close(ready[0]);
  static lvtest::CPLMTestServer server;
  char started = server.Start() ? 1 : 0;
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", gRawSocketPath.c_str());
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0) {
    started = 0;
  }
  if (write(ready[1], &started, 1) != 1) _exit(1);
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) _exit(0);
    std::thread(ServeRaw, fd).detach();
  }
}

double Nanoseconds(Clock::duration duration) {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
}

struct Samples {
  std::vector<double> ours, baseline;
  void Add(Clock::duration our_time, Clock::duration baseline_time, int batch) {
    ours.push_back(Nanoseconds(our_time) / batch);
    baseline.push_back(Nanoseconds(baseline_time) / batch);
  }
  void Report(benchmark::State& state) const {
    const double our_median = lvbench::Median(ours);
    const double baseline_median = lvbench::Median(baseline);
    state.counters["ours_ns"] = our_median;
    state.counters["baseline_ns"] = baseline_median;
    state.counters["ratio"] = baseline_median > 0 ? our_median / baseline_median : 0;
  }
};

void QueryReadyRoundTrip(benchmark::State& state) {
  constexpr int kBatch = 200;
  CPLMClient client;
  if (client.GetLastStatus() != 0) {
    state.SkipWithError("the client did not bind");
    return;
  }
  int raw = ConnectRaw();
  Samples samples;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(client.QueryReady());
    Clock::time_point middle = Clock::now();
    for (int i = 0; i < kBatch; ++i) RawExchange(raw, 24, 28);
    Clock::time_point end = Clock::now();
    samples.Add(middle - start, end - middle, kBatch);
  }
  close(raw);
  samples.Report(state);
}
BENCHMARK(QueryReadyRoundTrip)->Iterations(100);

// What a client construction exchanges, raw: its bind and its listening check.
void RawConstructionBytes() {
  int raw = ConnectRaw();
  RawExchange(raw, 72, 72);
  RawExchange(raw, 24, 32);
  close(raw);
}

// The call lock as a client makes it.
win::HANDLE CreateCallLock() {
  win::HANDLE lock = win::CreateMutexA(nullptr, win::FALSE, "ONE_RPC_AT_A_TIME");
  if (lock == nullptr) std::abort();
  return lock;
}

void ClientConstruction(benchmark::State& state) {
  constexpr int kBatch = 20;
  Samples samples;
  std::vector<double> call_lock, raw_bytes;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      CPLMClient client;
      benchmark::DoNotOptimize(client.GetLastStatus());
    }
    Clock::time_point middle = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      win::HANDLE lock = CreateCallLock();
      RawConstructionBytes();
      win::CloseHandle(lock);
    }
    Clock::time_point end = Clock::now();
    samples.Add(middle - start, end - middle, kBatch);
    for (int i = 0; i < kBatch; ++i) win::CloseHandle(CreateCallLock());
    Clock::time_point lock_end = Clock::now();
    for (int i = 0; i < kBatch; ++i) RawConstructionBytes();
    call_lock.push_back(Nanoseconds(lock_end - end) / kBatch);
    raw_bytes.push_back(Nanoseconds(Clock::now() - lock_end) / kBatch);
  }
  samples.Report(state);
  state.counters["call_lock_ns"] = lvbench::Median(call_lock);
  state.counters["raw_bytes_ns"] = lvbench::Median(raw_bytes);
}
BENCHMARK(ClientConstruction)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  // A runtime directory of our own, so that no running receiver or controller is disturbed.
  lvbench::UseScratchEnvironment();
  gRawSocketPath = lvbench::ScratchDir() + "/raw";
  pid_t server = StartServerProcess();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  lvbench::RemoveScratchDir();
  return 0;
}
