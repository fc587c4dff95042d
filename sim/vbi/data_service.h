// Our data service on the data lines (docs/broadcast.md): the records a line carries, how the
// broadcaster lays a carousel of files, the service header and a stream onto lines, and how a
// receiver puts files back together from whatever lines arrived intact.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "sim/vbi/signal_decoder.h"
#include "sim/vbi/teletext_packets.h"

namespace lvsim::vbi {

// The CRC-32 of files (IEEE 802.3, as zlib computes it), continued from `crc`.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

enum class RecordType : std::uint8_t {
  kServiceHeader = 1,
  kFileHeader = 2,
  kBlock = 3,
  kStream = 4,
};

inline constexpr std::uint16_t kServiceVersion = 1;
inline constexpr std::size_t kMaxAcronymLength = 7;
inline constexpr std::size_t kMaxFileNameLength = 255;
inline constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;
inline constexpr std::uint32_t kMaxFileId = 0xFFFF;
// The service header goes out once in this many frames: about twice a second.
inline constexpr unsigned kServiceHeaderEveryFrames = 12;

// A line never carries 0x00 or 0xFF as data (format A receivers drop bytes after runs of them):
// those and the escape byte itself go as two bytes. Appends as many whole bytes of `source` as
// fit `out` within `capacity` bytes and says how many that was.
std::size_t AppendEscaped(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> source,
                          std::size_t capacity);
// The record back from a line's user data, into `record` (as large as `line_data` at least): its
// size, or nullopt when its escapes do not hold.
std::optional<std::size_t> Unescape(std::span<const std::uint8_t> line_data,
                                    std::span<std::uint8_t> record);

// A plain file name a receiver may write below its own folder.
bool IsPlainFileName(std::string_view name);
// An acronym as the service header carries it: 1 to 7 printable ASCII characters.
bool IsValidAcronym(std::string_view acronym);

struct CarouselFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// The broadcaster's side: the data lines of each frame, in order.
class DataServiceEncoder {
 public:
  // Files go round in the order given, each `repetitions` times in a row, ids from 1.
  DataServiceEncoder(ServiceHeader header, std::vector<CarouselFile> files, unsigned repetitions,
                     std::uint32_t stream_bytes_per_second);

  // The packets for the next frame's `lines` data lines (fewer when there is less to send).
  std::vector<Packet> NextFrame(unsigned lines);

 private:
  using LineData = std::vector<std::uint8_t>;
  void PrepareCurrentFile();
  LineData NextStreamLine();

  ServiceHeader header_;
  std::vector<CarouselFile> files_;
  unsigned repetitions_;
  std::uint32_t stream_bytes_per_second_;
  std::uint64_t frame_ = 0;
  std::uint64_t stream_sent_ = 0;
  std::uint8_t continuity_ = 0;
  std::size_t file_index_ = 0;
  unsigned repetition_ = 0;
  std::size_t line_in_file_ = 0;
  std::vector<LineData> file_lines_;  // one repetition of the current file
};

// What a receiver has of the file the carousel is on.
struct FileInProgress {
  std::uint32_t id = 0;
  bool have_header = false;
  bool finished = false;  // nothing more to gather: received, refused, or had before
  bool settled = false;   // received, now or before, or its loss counted before
  std::uint32_t size = 0;
  std::uint32_t crc = 0;
  std::uint32_t blocks = 0;
  std::string name;
  std::vector<bool> name_known;
  // Blocks that came before the header, by number; after it, in place, empty while missing.
  std::map<std::uint32_t, std::vector<std::uint8_t>> early_blocks;
  std::vector<std::vector<std::uint8_t>> blocks_by_number;
  std::uint32_t blocks_held = 0;
  std::size_t stored_bytes = 0;
};

// The receiver's side: records in, files, the header and stream bytes out through the listener.
class DataServiceReassembly {
 public:
  DataServiceReassembly(DecoderListener& listener, DecoderCounts& counts);

  // The user data of one data line that arrived intact (its CRC held).
  void OnLineData(std::span<const std::uint8_t> line_data);

  const ServiceHeader& Header() const { return header_; }

 private:
  void OnServiceHeader(std::span<const std::uint8_t> fields);
  void OnFileHeader(std::span<const std::uint8_t> fields);
  void OnBlock(std::span<const std::uint8_t> fields);
  FileInProgress& FileFor(std::uint32_t id);
  void LeaveCurrentFile();
  void TryToComplete();
  bool NameComplete() const;
  void DropBlocks();

  DecoderListener& listener_;
  DecoderCounts& counts_;
  ServiceHeader header_;
  std::optional<FileInProgress> current_;
  std::array<std::uint8_t, 64> record_{};  // the line being read, whose data is at most 40 bytes
  // Files by id, size and CRC: those delivered, and those whose names could not be.
  using FileKey = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
  std::set<FileKey> delivered_;
  std::set<FileKey> refused_;
};

}  // namespace lvsim::vbi
