/*
 * Opens a recording from a path or a stream, recognises its form by its first bytes and returns a
 * source that plays it in an endless loop. A raw recording keeps its stream and reads one frame
 * for each ReadFrame call. A transport stream is worked through once at opening: its PES packets
 * are extracted, libzvbi demultiplexes them into teletext lines, and the source then plays the
 * finished frames from memory. Damage that can be seen at opening is reported there, with a null
 * source and the reason in `error`.
 */
#include "sim/vbi/recording_source.h"

#include <libzvbi.h>

#include <fstream>
#include <system_error>
#include <vector>

#include "sim/vbi/recording_format.h"

namespace lvsim::vbi {
namespace {

// A transport stream is read whole: teletext in one takes about 2 KB a frame, so this is over
// an hour of signal.
constexpr std::uintmax_t kMaxTransportStreamBytes = std::uintmax_t{512} << 20;

class RawRecording final : public SignalSource {
 public:
  RawRecording(std::unique_ptr<std::istream> stream, std::string name, SamplingParameters sampling)
      : stream_(std::move(stream)), name_(std::move(name)), sampling_(sampling) {}

  std::string Describe() const override { return "raw recording " + name_; }
  bool Live() const override { return false; }

  // The first attempt may find the end of the file and get 0 bytes; it rewinds, and the second
  // then reads the first frame. If that gets nothing either, the call fails instead of looping
  // forever. Failures rewind as well, so that the next call starts from the first frame.
  bool ReadFrame(Frame& frame, std::string& error) override {
    frame.sampling = sampling_;
    frame.sliced.clear();
    frame.samples.resize(sampling_.FrameBytes());
    const auto wanted = static_cast<std::streamsize>(frame.samples.size());
    for (int attempt = 0; attempt < 2; ++attempt) {
      stream_->read(reinterpret_cast<char*>(frame.samples.data()), wanted);
      const std::streamsize got = stream_->gcount();
      if (got == wanted) return true;
      if (got != 0) {
        error = Describe() + ": truncated: its last frame has " + std::to_string(got) + " of " +
                std::to_string(wanted) + " bytes";
        Rewind();
        return false;
      }
      // The end: round again from the first frame.
      Rewind();
      if (!*stream_) break;
    }
    error = Describe() + ": cannot be read";
    Rewind();
    return false;
  }

 private:
  void Rewind() {
    // A read past the end leaves the stream in a failed state, in which seekg does nothing, so the
    // state is cleared first.
    stream_->clear();
    stream_->seekg(static_cast<std::streamoff>(kRawHeaderBytes));
  }

  std::unique_ptr<std::istream> stream_;
  std::string name_;
  SamplingParameters sampling_;
};

class TransportStreamRecording final : public SignalSource {
 public:
  TransportStreamRecording(std::string name, std::vector<Frame> frames)
      : name_(std::move(name)), frames_(std::move(frames)) {}

  std::string Describe() const override { return "transport stream " + name_; }
  bool Live() const override { return false; }

  bool ReadFrame(Frame& frame, std::string&) override {
    frame = frames_[next_];
    // Three frames play as 0, 1, 2, 0. There must be at least one, or this divides by zero;
    // OpenTransportStream refuses an empty list.
    next_ = (next_ + 1) % frames_.size();
    return true;
  }

 private:
  std::string name_;
  std::vector<Frame> frames_;
  std::size_t next_ = 0;
};

// Leaves the stream at its start. A stream that cannot tell its position counts as size 0, which
// OpenRecordingStream reports as empty.
std::uintmax_t StreamSize(std::istream& stream) {
  stream.seekg(0, std::ios::end);
  const std::streamoff size = stream.tellg();
  stream.seekg(0);
  return size < 0 ? 0 : static_cast<std::uintmax_t>(size);
}

std::unique_ptr<SignalSource> OpenRaw(std::unique_ptr<std::istream> stream, const std::string& name,
                                      std::uintmax_t size, std::string& error) {
  std::vector<std::uint8_t> header(std::min<std::uintmax_t>(size, kRawHeaderBytes));
  stream->read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
  const std::optional<SamplingParameters> sampling = DecodeRawHeader(header, error);
  if (!sampling) {
    error = "raw recording " + name + ": " + error;
    return nullptr;
  }
  // This cannot wrap below zero, as DecodeRawHeader has refused a file shorter than the header.
  // The stream now stands at the first frame, where RawRecording begins to read.
  const std::uintmax_t frames_bytes = size - kRawHeaderBytes;
  if (frames_bytes == 0) {
    error = "raw recording " + name + ": holds no frame";
    return nullptr;
  }
  // With frames of 65536 bytes, a file of 100048 has 100000 after the header, so the message says
  // 34464 of 65536.
  if (frames_bytes % sampling->FrameBytes() != 0) {
    error = "raw recording " + name + ": truncated: its last frame has " +
            std::to_string(frames_bytes % sampling->FrameBytes()) + " of " +
            std::to_string(sampling->FrameBytes()) + " bytes";
    return nullptr;
  }
  return std::make_unique<RawRecording>(std::move(stream), name, *sampling);
}

struct PesFrames {
  static vbi_bool OnFrame(vbi_dvb_demux*, void* self, const vbi_sliced* sliced, unsigned lines,
                          int64_t) {
    Frame frame;
    for (unsigned i = 0; i < lines; ++i) {
      if (!(sliced[i].id & VBI_SLICED_TELETEXT_B_625)) continue;
      SlicedLine line;
      line.line = sliced[i].line;
      std::copy(sliced[i].data, sliced[i].data + line.data.size(), line.data.begin());
      frame.sliced.push_back(line);
    }
    // A frame without teletext lines is kept too, so that it still takes its turn in playback.
    static_cast<PesFrames*>(self)->frames.push_back(std::move(frame));
    return TRUE;
  }
  std::vector<Frame> frames;
};

std::unique_ptr<SignalSource> OpenTransportStream(std::istream& stream, const std::string& name,
                                                  std::uintmax_t size, std::string& error) {
  const std::string what = "transport stream " + name;
  if (size > kMaxTransportStreamBytes) {
    error = what + ": too large (" + std::to_string(size) + " bytes)";
    return nullptr;
  }
  if (size % kTsPacketBytes != 0) {
    error = what + ": truncated: its last packet has " + std::to_string(size % kTsPacketBytes) +
            " of " + std::to_string(kTsPacketBytes) + " bytes";
    return nullptr;
  }
  std::vector<std::uint8_t> bytes(size);
  stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (stream.gcount() != static_cast<std::streamsize>(size)) {
    error = what + ": cannot be read";
    return nullptr;
  }
  TsPesExtractor extractor;
  for (std::size_t at = 0; at < size; at += kTsPacketBytes) {
    if (!extractor.Feed(std::span(bytes).subspan(at).first<kTsPacketBytes>(), error)) {
      error = what + ": " + error + " at byte " + std::to_string(at);
      return nullptr;
    }
  }
  extractor.Finish();
  PesFrames frames;
  // The demultiplexer holds a pointer to `frames`, which therefore has to outlive it and is moved
  // from only after the delete below.
  vbi_dvb_demux* demux = vbi_dvb_pes_demux_new(&PesFrames::OnFrame, &frames);
  if (demux == nullptr) {
    error = what + ": libzvbi could not make a demultiplexer";
    return nullptr;
  }
  const std::vector<std::vector<std::uint8_t>> packets = extractor.TakeCompleted();
  for (const std::vector<std::uint8_t>& pes : packets) {
    vbi_dvb_demux_feed(demux, pes.data(), static_cast<unsigned>(pes.size()));
  }
  // libzvbi hands a PES packet on once the next one begins: the first again closes the last.
  if (!packets.empty()) {
    vbi_dvb_demux_feed(demux, packets[0].data(), static_cast<unsigned>(packets[0].size()));
  }
  vbi_dvb_demux_delete(demux);
  // Feeding the first packet twice must not make it play twice in a round: with three packets, a
  // fourth frame is cut off.
  if (frames.frames.size() > packets.size()) frames.frames.resize(packets.size());
  if (frames.frames.empty()) {
    error = what + ": carries no VBI data (no EN 301 775 PES)";
    return nullptr;
  }
  return std::make_unique<TransportStreamRecording>(name, std::move(frames.frames));
}

}  // namespace

std::unique_ptr<SignalSource> OpenRecordingStream(std::unique_ptr<std::istream> stream,
                                                  const std::string& name, std::string& error) {
  const std::uintmax_t size = StreamSize(*stream);
  // Up to 564 bytes, enough to check three sync bytes. A shorter file gives what it has, and the
  // opener chosen then reports it as truncated.
  std::vector<std::uint8_t> start(std::min<std::uintmax_t>(size, 3 * kTsPacketBytes));
  stream->read(reinterpret_cast<char*>(start.data()), static_cast<std::streamsize>(start.size()));
  stream->clear();
  stream->seekg(0);
  if (size == 0) {
    error = "recording " + name + ": empty";
    return nullptr;
  }
  if (LooksLikeRawRecording(start)) return OpenRaw(std::move(stream), name, size, error);
  // The stream is only lent here and closes on return, since the source has its frames in memory;
  // the raw source above takes it over.
  if (LooksLikeTransportStream(start)) return OpenTransportStream(*stream, name, size, error);
  error = "recording " + name + ": garbage: neither a raw recording nor a transport stream";
  return nullptr;
}

std::unique_ptr<SignalSource> OpenRecording(const std::filesystem::path& path, std::string& error) {
  std::error_code code;
  const std::filesystem::file_status status = std::filesystem::status(path, code);
  if (code || !std::filesystem::exists(status)) {
    error = "recording " + path.string() + ": does not exist";
    return nullptr;
  }
  // Checked before opening, because opening a pipe could block, and both finding the size and
  // rewinding need a file that can seek.
  if (!std::filesystem::is_regular_file(status)) {
    error = "recording " + path.string() + ": not a regular file";
    return nullptr;
  }
  auto stream = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!*stream) {
    error = "recording " + path.string() + ": cannot be opened for reading";
    return nullptr;
  }
  return OpenRecordingStream(std::move(stream), path.string(), error);
}

}  // namespace lvsim::vbi
