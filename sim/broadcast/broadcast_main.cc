// lumivox-broadcast: a broadcaster's signal as a recording. Packet 8/30 on the first teletext
// line of every frame; the data service (service header, carousel, stream) on the others.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "platform/standard_options.h"
#include "sim/broadcast/broadcast_options.h"
#include "sim/vbi/data_service.h"
#include "sim/vbi/signal_encoder.h"
#include "sim/vbi/teletext_packets.h"

namespace {

using namespace lvsim;

constexpr char kProgram[] = "lumivox-broadcast";

// Reads the carousel's files: DIR's regular files in name order.
bool ReadFiles(const std::string& directory, std::vector<vbi::CarouselFile>& files,
               std::string& error) {
  std::error_code code;
  if (!std::filesystem::is_directory(directory, code)) {
    error = "--files " + directory + ": not a directory";
    return false;
  }
  std::vector<std::filesystem::path> paths;
  // A failed step makes the iterator equal to end, so code has to be examined after the loop to
  // tell a broken listing from a finished one.
  for (std::filesystem::directory_iterator it(directory, code), end; !code && it != end;
       it.increment(code)) {
    if (it->is_regular_file(code)) paths.push_back(it->path());
  }
  if (code) {
    error = "--files " + directory + ": cannot be listed: " + code.message();
    return false;
  }
  // Directory iteration has no defined order; sorting makes an unchanged directory yield the same
  // file sequence on each run.
  std::sort(paths.begin(), paths.end());
  if (paths.size() > vbi::kMaxFileId) {
    error = "--files " + directory + ": more than " + std::to_string(vbi::kMaxFileId) + " files";
    return false;
  }
  for (const std::filesystem::path& path : paths) {
    const std::string name = path.filename().string();
    // On failure file_size returns the largest uintmax_t, so the size test holds as well; the
    // message therefore looks at code first.
    const std::uintmax_t size = std::filesystem::file_size(path, code);
    if (code || !vbi::IsPlainFileName(name) || size > vbi::kMaxFileBytes) {
      error = path.string() + ": " +
              (code                        ? "cannot be read: " + code.message()
               : size > vbi::kMaxFileBytes ? "larger than the carousel's 16 MiB"
                                           : "a name longer than 255 bytes");
      return false;
    }
    std::ifstream in(path, std::ios::binary);
    vbi::CarouselFile file{name, std::vector<std::uint8_t>(size)};
    in.read(reinterpret_cast<char*>(file.bytes.data()), static_cast<std::streamsize>(size));
    // A file that shrank since its size was taken is refused here; one that grew is cut to the
    // earlier size. An empty file passes.
    if (!in || in.gcount() != static_cast<std::streamsize>(size)) {
      error = path.string() + ": cannot be read";
      return false;
    }
    files.push_back(std::move(file));
  }
  return true;
}

// Flips each coded bit with a probability: the gap to the next flipped bit is drawn from the
// geometric distribution, so a low rate costs nearly nothing.
class BitErrors {
 public:
  BitErrors(double rate, unsigned seed) : rate_(rate), random_(seed) { Draw(); }
  // next_ is the distance from this packet's first bit to the next flip: 13 flips bit 5 of byte 1
  // (13 % 8 and 13 / 8). A position beyond the packet is reduced by kBits and carried over, so
  // successive packets count as one continuous run of bits.
  void Apply(vbi::Packet& packet) {
    if (rate_ <= 0) return;
    constexpr std::uint64_t kBits = 8 * std::tuple_size_v<vbi::Packet>;
    while (next_ < kBits) {
      packet[next_ / 8] ^= static_cast<std::uint8_t>(1u << (next_ % 8));
      Draw();
    }
    next_ -= kBits;
  }

 private:
  // The distribution counts the unflipped bits before the next flip, 0 included. From the second
  // draw on, 1 is added to step past the bit just flipped: after bit 13 a gap of 0 gives 14,
  // whereas without it the same bit would be flipped back. A rate of 0 leaves early because the
  // distribution needs a probability above 0.
  void Draw() {
    if (rate_ <= 0) return;
    std::geometric_distribution<std::uint64_t> gap(rate_);
    next_ += gap(random_) + (started_ ? 1 : 0);
    started_ = true;
  }
  double rate_;
  std::mt19937_64 random_;
  std::uint64_t next_ = 0;
  bool started_ = false;
};

// Returns the exit status, with the reason for a 1 on stderr. The files are read before the writer
// is created, so a bad directory is reported first.
int Broadcast(const broadcast::BroadcastOptions& options) {
  std::string error;
  std::vector<vbi::CarouselFile> files;
  if (options.files && !ReadFiles(*options.files, files, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  const vbi::SamplingParameters sampling = vbi::BroadcastSampling();
  std::vector<std::uint32_t> lines;
  for (int field = 0; field < 2; ++field) {
    for (std::uint32_t i = 0; i < sampling.count[field]; ++i)
      lines.push_back(sampling.start[field] + i);
  }
  vbi::RecordingOptions recording{options.format, options.noise, options.seed};
  std::unique_ptr<vbi::RecordingWriter> writer =
      vbi::CreateRecordingWriter(options.output, recording, error);
  if (!writer) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  const bool service = !options.acronym.empty();
  // files is moved from here and must not be used afterwards. With an empty acronym the encoder is
  // built but not asked for packets.
  vbi::DataServiceEncoder encoder({options.acronym, vbi::kServiceVersion}, std::move(files),
                                  options.repetitions, options.stream_bytes_per_second);
  BitErrors bit_errors(options.bit_error_rate, options.seed);
  std::string status = service ? options.acronym : "LUMIVOX";
  const auto start = std::chrono::steady_clock::now();
  const unsigned frames = options.seconds * 25;
  for (unsigned frame = 0; frame < frames; ++frame) {
    std::vector<vbi::SlicedLine> sliced;
    sliced.push_back({lines[0], vbi::MakeNetworkPacket(options.network_id, status)});
    if (service) {
      const std::vector<vbi::Packet> packets =
          encoder.NextFrame(static_cast<unsigned>(lines.size() - 1));
      for (std::size_t i = 0; i < packets.size(); ++i) sliced.push_back({lines[i + 1], packets[i]});
    }
    // Applied once the frame is complete, so packet 8/30 is hit at the same rate as the data
    // packets.
    for (vbi::SlicedLine& line : sliced) bit_errors.Apply(line.data);
    // Each deadline is counted from start, not from the previous frame, so time spent encoding and
    // writing does not add up.
    if (options.realtime) std::this_thread::sleep_until(start + frame * vbi::kFramePeriod);
    if (!writer->WriteFrame(sliced, error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      return 1;
    }
  }
  if (!writer->Close(error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before ParseOptions, which has no entry for --help or --version and would refuse
  // them as unknown.
  if (platform::AnswerStandardOption(argc, argv, kProgram, broadcast::kUsage)) return 0;
  std::string error;
  const std::optional<broadcast::BroadcastOptions> options =
      broadcast::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, error.c_str(), kProgram);
    return 2;
  }
  return Broadcast(*options);
}
