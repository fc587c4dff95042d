// Frames of a real signal decoded on one core: a raw recording of the broadcaster's carousel (every
// data line full), through SignalDecoder, against libzvbi's bare slicing of the same frames.
//
// frames_per_s and real_time (the multiple of 25 frames a second) for each, on CPU time; ratio =
// our median CPU time for the frames over the bare slicing's, measured alternately in the same
// run. Goals: at least 500 times real time, and a ratio within 1.3.
#include <benchmark/benchmark.h>

#include <time.h>

#include <functional>
#include <vector>

#include "bench/support/bench_support.h"
#include "sim/vbi/bare_slicer.h"
#include "sim/vbi/data_service.h"
#include "sim/vbi/signal_decoder.h"
#include "sim/vbi/signal_encoder.h"

namespace {

using namespace lvsim::vbi;

constexpr unsigned kFrames = 250;

// Ten seconds of the signal, drawn by libzvbi, read back through the recording reader.
const std::vector<Frame>& Frames() {
  static const std::vector<Frame> frames = [] {
    const std::string path = lvbench::ScratchDir() + "/bench.raw";
    std::string error;
    auto writer = CreateRecordingWriter(path, {}, error);
    std::vector<std::uint8_t> bytes(200 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131);
    DataServiceEncoder encoder({"BENCH", kServiceVersion}, {{"file", bytes}}, 3, 1000);
    const SamplingParameters sampling = BroadcastSampling();
    std::vector<std::uint32_t> lines;
    for (int field = 0; field < 2; ++field) {
      for (std::uint32_t i = 0; i < sampling.count[field]; ++i) {
        lines.push_back(sampling.start[field] + i);
      }
    }
    for (unsigned frame = 0; frame < kFrames; ++frame) {
      std::vector<SlicedLine> sliced{{lines[0], MakeNetworkPacket(0x1234, "BENCH")}};
      const std::vector<Packet> packets = encoder.NextFrame(31);
      for (std::size_t i = 0; i < packets.size(); ++i) sliced.push_back({lines[i + 1], packets[i]});
      if (!writer || !writer->WriteFrame(sliced, error)) std::abort();
    }
    if (!writer->Close(error)) std::abort();
    auto source = OpenRecording(path, error);
    std::vector<Frame> read(kFrames);
    for (Frame& frame : read) {
      if (!source || !source->ReadFrame(frame, error)) std::abort();
    }
    return read;
  }();
  return frames;
}

void SetRates(benchmark::State& state) {
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kFrames), benchmark::Counter::kIsRate);
  state.counters["real_time"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kFrames) / 25.0, benchmark::Counter::kIsRate);
}

void BM_DecodeFrames(benchmark::State& state) {
  const std::vector<Frame>& frames = Frames();
  DecoderListener listener;
  SignalDecoder decoder(listener);
  for (auto _ : state) {
    for (const Frame& frame : frames) decoder.Feed(frame);
  }
  if (decoder.Counts().teletext_packets == 0) state.SkipWithError("nothing decoded");
  SetRates(state);
}
BENCHMARK(BM_DecodeFrames)->Unit(benchmark::kMillisecond);

void BM_BareSlicing(benchmark::State& state) {
  const std::vector<Frame>& frames = Frames();
  BareSlicer slicer(frames[0].sampling);
  int lines = 0;
  for (auto _ : state) {
    for (const Frame& frame : frames) lines += slicer.Slice(frame);
  }
  benchmark::DoNotOptimize(lines);
  SetRates(state);
}
BENCHMARK(BM_BareSlicing)->Unit(benchmark::kMillisecond);

// The thread's own CPU time: what one core spends, whatever else the machine runs meanwhile.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double SecondsFor(const std::function<void()>& work) {
  const double start = ThreadSeconds();
  work();
  return ThreadSeconds() - start;
}

void BM_DecoderOverBareSlicing(benchmark::State& state) {
  const std::vector<Frame>& frames = Frames();
  BareSlicer slicer(frames[0].sampling);
  DecoderListener listener;
  SignalDecoder decoder(listener);
  std::vector<double> ours, bare;
  int lines = 0;
  for (auto _ : state) {
    bare.push_back(SecondsFor([&] {
      for (const Frame& frame : frames) lines += slicer.Slice(frame);
    }));
    ours.push_back(SecondsFor([&] {
      for (const Frame& frame : frames) decoder.Feed(frame);
    }));
  }
  benchmark::DoNotOptimize(lines);
  state.counters["ratio"] = lvbench::Median(ours) / lvbench::Median(bare);
  state.counters["real_time"] = kFrames / lvbench::Median(ours) / 25.0;
}
BENCHMARK(BM_DecoderOverBareSlicing)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
