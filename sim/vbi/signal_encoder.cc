/*
 * Writes teletext lines to a file frame by frame, either as raw samples drawn by libzvbi or as a
 * DVB transport stream. CreateRecordingWriter picks the writer and runs its Start, which must
 * succeed before any WriteFrame. Both writers convert the lines to libzvbi's form and send their
 * output through FileWriter's Put, directly for raw frames and from a multiplexer callback for the
 * transport stream. Each keeps a running position, a frame count or a time stamp, so frames must
 * be written in broadcast order.
 */
#include "sim/vbi/signal_encoder.h"

#include <libzvbi.h>

#include <fstream>
#include <vector>

#include "sim/vbi/recording_format.h"
#include "sim/vbi/zvbi_sampling.h"

namespace lvsim::vbi {
namespace {

constexpr unsigned kFirstTeletextLine = 7;
constexpr unsigned kTeletextLinesPerField = 16;
// Added to a first-field line number to get its second-field partner: 7 + 313 = 320, so sixteen
// lines run from 320 to 335.
constexpr unsigned kSecondFieldOffset = 313;
// EN 301 775: EBU teletext data units, and a data identifier of the EBU data range.
constexpr unsigned kDataIdentifier = 0x10;
// Time stamps tick at 90 kHz, so a frame of 40 ms lasts 3600 ticks and 25 frames make 90000, one
// second.
constexpr std::int64_t kPtsPerFrame = 90000 / 25;
// vbi_raw_add_noise band: the whole teletext spectrum.
constexpr unsigned kNoiseMaxFrequency = 5'000'000;

// The vector starts zeroed, so whatever follows the 42 packet bytes in libzvbi's larger data array
// stays 0.
std::vector<vbi_sliced> ToZvbi(std::span<const SlicedLine> lines) {
  std::vector<vbi_sliced> sliced(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    sliced[i].id = VBI_SLICED_TELETEXT_B_625;
    sliced[i].line = lines[i].line;
    std::copy(lines[i].data.begin(), lines[i].data.end(), sliced[i].data);
  }
  return sliced;
}

class FileWriter : public RecordingWriter {
 public:
  bool Open(const std::filesystem::path& path, std::string& error) {
    path_ = path;
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) error = "cannot write " + path.string();
    return static_cast<bool>(out_);
  }
  bool Put(const std::uint8_t* bytes, std::size_t size, std::string& error) {
    out_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    // Flushing on every call makes a write error show up in the call that caused it, while the
    // caller still knows which frame it was, instead of at Close.
    out_.flush();
    if (!out_) error = "writing " + path_.string() + " failed";
    return static_cast<bool>(out_);
  }
  bool Close(std::string& error) override {
    out_.close();
    // Stream errors are sticky and nothing here clears them, so Close also fails when an earlier
    // Put did.
    if (out_.fail()) {
      error = "closing " + path_.string() + " failed";
      return false;
    }
    return true;
  }

 private:
  std::filesystem::path path_;
  std::ofstream out_;
};

// The file is one header followed by frames of equal size, each sampling_.FrameBytes() long.
// sampling_ is declared before zvbi_ because zvbi_ is initialised from it.
class RawWriter final : public FileWriter {
 public:
  explicit RawWriter(const RecordingOptions& options)
      : options_(options), sampling_(BroadcastSampling()), zvbi_(sampling_) {
    frame_.resize(sampling_.FrameBytes());
  }
  bool Start(const std::filesystem::path& path, std::string& error) {
    const std::vector<std::uint8_t> header = EncodeRawHeader(sampling_);
    return Open(path, error) && Put(header.data(), header.size(), error);
  }
  bool WriteFrame(std::span<const SlicedLine> lines, std::string& error) override {
    const std::vector<vbi_sliced> sliced = ToZvbi(lines);
    // Blank at 0 and white at 200 of 255, as a capture card delivers teletext.
    if (!vbi_raw_vbi_image(frame_.data(), frame_.size(), &zvbi_.parameters, 0, 200, false,
                           sliced.data(), static_cast<unsigned>(sliced.size()))) {
      error = "libzvbi could not draw the frame's lines";
      return false;
    }
    // The frame number shifts the seed, so noise differs between frames yet repeats from run to
    // run: with seed 1, the first frame uses 1 and the second 2. Amplitude 0 skips the step.
    if (options_.noise_amplitude > 0 &&
        !vbi_raw_add_noise(frame_.data(), &zvbi_.parameters, 0, kNoiseMaxFrequency,
                           options_.noise_amplitude, options_.seed + frames_)) {
      error = "libzvbi could not add noise";
      return false;
    }
    ++frames_;
    return Put(frame_.data(), frame_.size(), error);
  }

 private:
  RecordingOptions options_;
  SamplingParameters sampling_;
  ZvbiSampling zvbi_;
  std::vector<std::uint8_t> frame_;
  unsigned frames_ = 0;
};

class TsWriter final : public FileWriter {
 public:
  // mux_ is still null when Start failed early; libzvbi's delete function accepts that.
  ~TsWriter() override { vbi_dvb_mux_delete(mux_); }
  bool Start(const std::filesystem::path& path, std::string& error) {
    // The file is opened before the multiplexer exists because the callback writes straight into
    // it.
    if (!Open(path, error)) return false;
    mux_ = vbi_dvb_ts_mux_new(kTeletextPid, &TsWriter::OnPackets, this);
    if (mux_ == nullptr || !vbi_dvb_mux_set_data_identifier(mux_, kDataIdentifier)) {
      error = "libzvbi could not make a transport stream multiplexer";
      return false;
    }
    return true;
  }
  bool WriteFrame(std::span<const SlicedLine> lines, std::string& error) override {
    const std::vector<vbi_sliced> sliced = ToZvbi(lines);
    // Cleared for each frame so that a message left in error_ by an earlier write is not reported
    // for a failure inside libzvbi.
    failed_ = false;
    if (!vbi_dvb_mux_feed(mux_, sliced.data(), static_cast<unsigned>(sliced.size()),
                          VBI_SLICED_TELETEXT_B_625, nullptr, nullptr, pts_)) {
      error = failed_ ? error_ : "libzvbi could not multiplex the frame's lines";
      return false;
    }
    // Reached only on success, so a frame that failed does not use up its time slot.
    pts_ += kPtsPerFrame;
    return true;
  }

 private:
  // Runs inside vbi_dvb_mux_feed, possibly several times a frame. A C callback can return only a
  // flag, so the cause is parked in error_ for WriteFrame to pick up, and FALSE makes the feed
  // stop and fail.
  static vbi_bool OnPackets(vbi_dvb_mux*, void* self, const uint8_t* packets, unsigned size) {
    auto* writer = static_cast<TsWriter*>(self);
    if (writer->Put(packets, size, writer->error_)) return TRUE;
    writer->failed_ = true;
    return FALSE;
  }

  vbi_dvb_mux* mux_ = nullptr;
  std::int64_t pts_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

// libzvbi chooses the sampling rate, offset and line length for teletext; the line ranges are then
// replaced, giving 16 + 16 = 32 lines a frame. Without interlacing, the first field's sixteen
// lines precede the second's in the buffer.
SamplingParameters BroadcastSampling() {
  vbi_raw_decoder parameters;
  vbi_raw_decoder_init(&parameters);
  int max_rate = 0;
  vbi_raw_decoder_parameters(&parameters, VBI_SLICED_TELETEXT_B_625, 625, &max_rate);
  SamplingParameters sampling = FromZvbiSampling(parameters);
  vbi_raw_decoder_destroy(&parameters);
  // Lines 7-22 of each field: those a transport stream's teletext data units can name too.
  sampling.start = {kFirstTeletextLine, kFirstTeletextLine + kSecondFieldOffset};
  sampling.count = {kTeletextLinesPerField, kTeletextLinesPerField};
  sampling.interlaced = false;
  sampling.synchronous = true;
  return sampling;
}

// Returns nullptr with `error` set when Start fails; by then the file at `path` may already have
// been created or emptied. Noise settings reach the raw writer only.
std::unique_ptr<RecordingWriter> CreateRecordingWriter(const std::filesystem::path& path,
                                                       const RecordingOptions& options,
                                                       std::string& error) {
  if (options.format == RecordingFormat::kRaw) {
    auto writer = std::make_unique<RawWriter>(options);
    if (!writer->Start(path, error)) return nullptr;
    return writer;
  }
  auto writer = std::make_unique<TsWriter>();
  if (!writer->Start(path, error)) return nullptr;
  return writer;
}

}  // namespace lvsim::vbi
