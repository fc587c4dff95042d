/*
 * Turns files, a stream and a service header into escaped data-line records, and turns such
 * records back into files. On the sending side, NextFrame fills a frame's lines in order of
 * priority: service header, stream bytes due, then lines of the current file, which
 * PrepareCurrentFile has cut up beforehand. On the receiving side, OnLineData unescapes a line and
 * dispatches it by its record type. Headers and blocks gather in current_, the one file in
 * progress, until TryToComplete can check and deliver it. A record with another file id closes
 * that file, counting it lost unless it was settled.
 */
#include "sim/vbi/data_service.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lvsim::vbi {
namespace {

constexpr std::uint8_t kEscape = 0xFE;

// The byte-wise table of the common reflected CRC-32, built at compile time.
struct Crc32Table {
  std::array<std::uint32_t, 256> entries{};
  constexpr Crc32Table() {
    for (std::uint32_t value = 0; value < 256; ++value) {
      std::uint32_t crc = value;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
      entries[value] = crc;
    }
  }
};
constexpr Crc32Table kCrc32Table;

// The escape byte is in the set too, or a receiver could not tell it from the start of a pair.
bool NeedsEscape(std::uint8_t byte) {
  return byte == 0x00 || byte == 0xFF || byte == kEscape;
}

// Fields go least significant byte first.
void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  // For example 0x0102 in 2 bytes goes out as 02 01; bits beyond the width are dropped.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

class FieldReader {
 public:
  explicit FieldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // A failed read leaves the value and the position unchanged. A success moves past the field, so
  // calls must follow the order of the fields on the line.
  bool Read(std::uint32_t& value, int width) {
    if (bytes_.size() < static_cast<std::size_t>(width)) return false;
    value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint32_t{bytes_[i]} << (8 * i);
    bytes_ = bytes_.subspan(width);
    return true;
  }
  std::span<const std::uint8_t> Rest() const { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The fixed fields of a record, type first; they always fit a line, escaped or not.
std::vector<std::uint8_t> RecordStart(RecordType type, std::span<const std::uint8_t> fields) {
  // The type is not escaped, so its values must stay clear of the three bytes that need it.
  std::vector<std::uint8_t> line{static_cast<std::uint8_t>(type)};
  AppendEscaped(line, fields, kDataLineCapacity);
  return line;
}

// Whether `blocks` lines can carry `size` bytes as the broadcaster splits them: at most
// kMaxBlockBytes a block, at least kMinBlockBytes (every byte escaped). A header beyond that is
// not ours, and would have the receiver hold room for blocks that never come.
constexpr std::size_t kMaxBlockBytes = kDataLineCapacity - 6;
// The 6 above is the type byte plus 5 bytes of id and block number. The 11 here is the type byte
// plus those 5 doubled by escapes, and the halving allows for doubled data.
constexpr std::size_t kMinBlockBytes = (kDataLineCapacity - 11) / 2;
bool BlockCountFits(std::uint32_t blocks, std::uint32_t size) {
  // The count is widened before it is multiplied, so the product cannot overflow 32 bits. An empty
  // file passes only with 0 blocks.
  return size <= kMaxFileBytes && std::size_t{blocks} * kMaxBlockBytes >= size &&
         std::size_t{blocks} <= (size + kMinBlockBytes - 1) / kMinBlockBytes;
}

}  // namespace

// Inverted on the way in and out, so the result for one part can be passed as `crc` to carry on
// with the next.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  crc = ~crc;
  for (const std::uint8_t byte : bytes) crc = (crc >> 8) ^ kCrc32Table.entries[(crc ^ byte) & 0xFF];
  return ~crc;
}

// Gives the number of source bytes taken, not of bytes written, and never splits an escape pair.
// `capacity` limits the whole of `out`, including what it held before. With 2 bytes held and a
// capacity of 4, the source 41 00 adds 41 and stops: the pair for 00 would need 5.
std::size_t AppendEscaped(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> source,
                          std::size_t capacity) {
  std::size_t taken = 0;
  for (const std::uint8_t byte : source) {
    const std::size_t width = NeedsEscape(byte) ? 2 : 1;
    if (out.size() + width > capacity) break;
    if (width == 2) {
      out.push_back(kEscape);
      out.push_back(byte == 0x00 ? 1 : byte == 0xFF ? 2 : 3);
    } else {
      out.push_back(byte);
    }
    ++taken;
  }
  return taken;
}

std::optional<std::size_t> Unescape(std::span<const std::uint8_t> line_data,
                                    std::span<std::uint8_t> record) {
  // Unescaping never lengthens a line, so this one check covers every write through `out`.
  if (record.size() < line_data.size()) return std::nullopt;
  const std::uint8_t* in = line_data.data();
  const std::size_t size = line_data.size();
  std::uint8_t* out = record.data();
  // One pass, one test a byte for the three bytes that are not sent as they are: this runs for
  // every data line.
  for (std::size_t i = 0; i < size;) {
    const std::uint8_t byte = in[i++];
    // In 8 bits, adding 2 takes FE, FF and 00 to 0, 1 and 2, while 01 to FD land on 3 to 255.
    if (static_cast<std::uint8_t>(byte + 2) > 2) {
      *out++ = byte;
      continue;
    }
    // A bare 00 or FF, or an escape with nothing after it, rejects the whole line.
    if (byte != kEscape || i == size) return std::nullopt;
    switch (in[i++]) {
      case 1:
        *out++ = 0x00;
        break;
      case 2:
        *out++ = 0xFF;
        break;
      case 3:
        *out++ = kEscape;
        break;
      default:
        return std::nullopt;
    }
  }
  return static_cast<std::size_t>(out - record.data());
}

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= kMaxFileNameLength &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool IsValidAcronym(std::string_view acronym) {
  // Printable ASCII, space included.
  return !acronym.empty() && acronym.size() <= kMaxAcronymLength &&
         std::all_of(acronym.begin(), acronym.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// ---- the broadcaster's side

DataServiceEncoder::DataServiceEncoder(ServiceHeader header, std::vector<CarouselFile> files,
                                       unsigned repetitions, std::uint32_t stream_bytes_per_second)
    : header_(std::move(header)),
      files_(std::move(files)),
      repetitions_(std::max(repetitions, 1u)),
      stream_bytes_per_second_(stream_bytes_per_second) {
  // Keeps file_lines_ filled whenever there are files, which NextFrame relies on when it indexes
  // it.
  if (!files_.empty()) PrepareCurrentFile();
}

void DataServiceEncoder::PrepareCurrentFile() {
  const CarouselFile& file = files_[file_index_];
  // Ids run from 1 to kMaxFileId and then start again at 1; 0 is not used.
  const std::uint32_t id = static_cast<std::uint32_t>(file_index_ % kMaxFileId) + 1;
  // Blocks first: how many there are depends on how the escapes fall, and the header says it.
  std::vector<LineData> blocks;
  std::span<const std::uint8_t> rest(file.bytes);
  // A block takes as much as fits after its fields, so the blocks differ in length with their
  // escapes. An empty file gets no blocks and is sent as its header alone.
  while (!rest.empty()) {
    std::vector<std::uint8_t> fields;
    PutLittleEndian(fields, id, 2);
    PutLittleEndian(fields, static_cast<std::uint32_t>(blocks.size()), 3);
    LineData line = RecordStart(RecordType::kBlock, fields);
    rest = rest.subspan(AppendEscaped(line, rest, kDataLineCapacity));
    blocks.push_back(std::move(line));
  }
  file_lines_.clear();
  const std::span<const std::uint8_t> name(reinterpret_cast<const std::uint8_t*>(file.name.data()),
                                           file.name.size());
  std::size_t name_offset = 0;
  // A name too long for one line is spread over several headers, each with its own offset and all
  // the other fields repeated. The body runs at least once, so an empty name still gets a header.
  do {
    std::vector<std::uint8_t> fields;
    PutLittleEndian(fields, id, 2);
    PutLittleEndian(fields, static_cast<std::uint32_t>(file.bytes.size()), 4);
    PutLittleEndian(fields, Crc32(file.bytes), 4);
    PutLittleEndian(fields, static_cast<std::uint32_t>(blocks.size()), 3);
    PutLittleEndian(fields, static_cast<std::uint32_t>(name.size()), 1);
    PutLittleEndian(fields, static_cast<std::uint32_t>(name_offset), 1);
    LineData line = RecordStart(RecordType::kFileHeader, fields);
    name_offset += AppendEscaped(line, name.subspan(name_offset), kDataLineCapacity);
    file_lines_.push_back(std::move(line));
  } while (name_offset < name.size());
  // Headers go first, so a receiver that starts at the beginning knows the file before its blocks
  // arrive.
  file_lines_.insert(file_lines_.end(), std::make_move_iterator(blocks.begin()),
                     std::make_move_iterator(blocks.end()));
  line_in_file_ = 0;
}

DataServiceEncoder::LineData DataServiceEncoder::NextStreamLine() {
  // The stream is a counting pattern, so a receiver can tell what it got.
  std::vector<std::uint8_t> pattern;
  // Worked out from the running total, so rounding does not add up: at 1010 bytes a second, the
  // totals after three frames are 40, 80 and 121.
  const std::uint64_t due = (frame_ + 1) * stream_bytes_per_second_ / 25 - stream_sent_;
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(due, kDataLineCapacity); ++i) {
    // The low byte of the position in the stream, so byte 256 is 0 again.
    pattern.push_back(static_cast<std::uint8_t>(stream_sent_ + i));
  }
  LineData line{static_cast<std::uint8_t>(RecordType::kStream)};
  // Only what fitted counts as sent; the type byte and escapes can leave some of the pattern for
  // the next line.
  stream_sent_ += AppendEscaped(line, pattern, kDataLineCapacity);
  return line;
}

std::vector<Packet> DataServiceEncoder::NextFrame(unsigned lines) {
  std::vector<LineData> frame_lines;
  if (frame_ % kServiceHeaderEveryFrames == 0 && lines > 0) {
    std::vector<std::uint8_t> fields;
    PutLittleEndian(fields, header_.version, 2);
    PutLittleEndian(fields, static_cast<std::uint32_t>(header_.acronym.size()), 1);
    fields.insert(fields.end(), header_.acronym.begin(), header_.acronym.end());
    frame_lines.push_back(RecordStart(RecordType::kServiceHeader, fields));
  }
  // Stream bytes go before file lines. What finds no line in this frame stays due, as stream_sent_
  // lags behind, and is made up in later ones.
  while (frame_lines.size() < lines &&
         stream_sent_ < (frame_ + 1) * stream_bytes_per_second_ / 25) {
    frame_lines.push_back(NextStreamLine());
  }
  // A file may span frames, since line_in_file_ persists between calls. It is sent repetitions_
  // times in full before the next one is prepared, and after the last the carousel returns to the
  // first.
  while (frame_lines.size() < lines && !files_.empty()) {
    frame_lines.push_back(file_lines_[line_in_file_]);
    if (++line_in_file_ < file_lines_.size()) continue;
    line_in_file_ = 0;
    if (++repetition_ < repetitions_) continue;
    repetition_ = 0;
    file_index_ = (file_index_ + 1) % files_.size();
    PrepareCurrentFile();
  }
  ++frame_;
  std::vector<Packet> packets;
  packets.reserve(frame_lines.size());
  // The counter runs on across frames, one step a packet.
  for (const LineData& line : frame_lines)
    packets.push_back(MakeDataLinePacket(continuity_++, line));
  return packets;
}

// ---- the receiver's side

DataServiceReassembly::DataServiceReassembly(DecoderListener& listener, DecoderCounts& counts)
    : listener_(listener), counts_(counts) {}

void DataServiceReassembly::OnLineData(std::span<const std::uint8_t> line_data) {
  const std::optional<std::size_t> size = Unescape(line_data, record_);
  // A line that does not unescape, or holds no type byte, is dropped without being counted.
  if (!size || *size == 0) return;
  const std::span<const std::uint8_t> fields = std::span(record_).subspan(1, *size - 1);
  // A type that matches no case is ignored.
  switch (static_cast<RecordType>(record_[0])) {
    case RecordType::kServiceHeader:
      OnServiceHeader(fields);
      break;
    case RecordType::kFileHeader:
      OnFileHeader(fields);
      break;
    case RecordType::kBlock:
      OnBlock(fields);
      break;
    case RecordType::kStream:
      counts_.stream_bytes += fields.size();
      if (!fields.empty()) listener_.OnStreamBytes(fields);
      break;
  }
}

void DataServiceReassembly::OnServiceHeader(std::span<const std::uint8_t> fields) {
  FieldReader reader(fields);
  std::uint32_t version = 0;
  std::uint32_t length = 0;
  if (!reader.Read(version, 2) || !reader.Read(length, 1) || reader.Rest().size() != length) return;
  ServiceHeader header{std::string(reader.Rest().begin(), reader.Rest().end()), version};
  // The header is repeated in the signal, but the listener hears of it only when it changes.
  if (!IsValidAcronym(header.acronym) || header == header_) return;
  header_ = std::move(header);
  listener_.OnServiceHeader(header_);
}

// Only one file is held at a time, so a record of another id ends the current one. The returned
// reference is into current_ and lasts only until that next change.
FileInProgress& DataServiceReassembly::FileFor(std::uint32_t id) {
  if (!current_ || current_->id != id) {
    LeaveCurrentFile();
    current_.emplace();
    current_->id = id;
  }
  return *current_;
}

void DataServiceReassembly::LeaveCurrentFile() {
  // `settled` means that nothing is left to count: the file was delivered, or was recognised from
  // an earlier round. A file refused for its name is finished but not settled, so it is counted
  // lost here.
  if (current_ && !current_->settled) {
    ++counts_.files_lost;
    listener_.OnFileLost(current_->id, NameComplete() ? current_->name : std::string());
  }
  current_.reset();
}

bool DataServiceReassembly::NameComplete() const {
  // With the header in, an empty name is complete, as all_of holds for an empty range.
  return current_ && current_->have_header &&
         std::all_of(current_->name_known.begin(), current_->name_known.end(),
                     [](bool known) { return known; });
}

void DataServiceReassembly::OnFileHeader(std::span<const std::uint8_t> fields) {
  FieldReader reader(fields);
  std::uint32_t id = 0, size = 0, crc = 0, blocks = 0, name_length = 0, name_offset = 0;
  if (!reader.Read(id, 2) || !reader.Read(size, 4) || !reader.Read(crc, 4) ||
      !reader.Read(blocks, 3) || !reader.Read(name_length, 1) || !reader.Read(name_offset, 1)) {
    return;
  }
  const std::span<const std::uint8_t> fragment = reader.Rest();
  // Checked before FileFor, so a malformed header cannot displace the file in progress. It also
  // keeps the copy into the name below within its bounds.
  if (name_offset + fragment.size() > name_length || !BlockCountFits(blocks, size)) return;
  FileInProgress& file = FileFor(id);
  if (file.finished) return;
  if (file.have_header && (file.size != size || file.crc != crc || file.blocks != blocks ||
                           file.name.size() != name_length)) {
    // A file sent anew under the same id: what we gathered belongs to the old one.
    file = FileInProgress{};
    file.id = id;
  }
  if (!file.have_header) {
    file.have_header = true;
    file.size = size;
    file.crc = crc;
    file.blocks = blocks;
    file.name.assign(name_length, '\0');
    file.name_known.assign(name_length, false);
    // Id, size and CRC together recognise a file from an earlier round. It is marked settled as
    // well, so leaving it does not count it lost.
    if (delivered_.count({id, size, crc}) != 0 || refused_.count({id, size, crc}) != 0) {
      file.finished = file.settled = true;
      DropBlocks();
      return;
    }
    // Blocks gathered before the header came may lie beyond the file it describes.
    file.blocks_by_number.resize(blocks);
    // Stopping at the first number past the end relies on early_blocks being in ascending order.
    for (auto& [number, data] : file.early_blocks) {
      if (number >= blocks) break;
      file.blocks_by_number[number] = std::move(data);
      ++file.blocks_held;
    }
    file.early_blocks.clear();
    // Summed afresh, because the total so far may include early blocks that were just discarded.
    file.stored_bytes = 0;
    for (const auto& data : file.blocks_by_number) file.stored_bytes += data.size();
  }
  // Name fragments may come in any order; name_known records which characters have arrived.
  std::copy(fragment.begin(), fragment.end(), file.name.begin() + name_offset);
  std::fill_n(file.name_known.begin() + name_offset, fragment.size(), true);
  TryToComplete();
}

void DataServiceReassembly::OnBlock(std::span<const std::uint8_t> fields) {
  FieldReader reader(fields);
  std::uint32_t id = 0, number = 0;
  if (!reader.Read(id, 2) || !reader.Read(number, 3) || reader.Rest().empty()) return;
  const std::span<const std::uint8_t> data = reader.Rest();
  FileInProgress& file = FileFor(id);
  // The limit applies before the header too, when the file's real size is still unknown.
  if (file.finished || file.stored_bytes + data.size() > kMaxFileBytes) return;
  if (file.have_header) {
    // An empty slot means not yet received, which works because blocks without data are turned
    // away above. A repeated block changes nothing.
    if (number >= file.blocks || !file.blocks_by_number[number].empty()) return;
    file.blocks_by_number[number].assign(data.begin(), data.end());
    ++file.blocks_held;
  } else if (!file.early_blocks.try_emplace(number, data.begin(), data.end()).second) {
    return;
  }
  file.stored_bytes += data.size();
  // Either a block or a header can be the last piece missing, so both handlers end with this call.
  TryToComplete();
}

// The header's fields and the flags stay, so later repetitions of the file can still be recognised
// and ignored.
void DataServiceReassembly::DropBlocks() {
  current_->early_blocks.clear();
  current_->blocks_by_number = {};
  current_->blocks_held = 0;
  current_->stored_bytes = 0;
}

void DataServiceReassembly::TryToComplete() {
  FileInProgress& file = *current_;
  // Blocks held before the header are not in blocks_held, so they cannot complete a file by
  // themselves. A file of size 0 completes as soon as its name is whole.
  if (!NameComplete() || file.blocks_held != file.blocks || file.stored_bytes != file.size) {
    return;
  }
  ReceivedFile received{file.id, file.name, {}};
  received.bytes.reserve(file.size);
  for (const std::vector<std::uint8_t>& data : file.blocks_by_number) {
    received.bytes.insert(received.bytes.end(), data.begin(), data.end());
  }
  if (Crc32(received.bytes) != file.crc) {
    // A block that passed its line's CRC yet is wrong: gather the file again from the next
    // repetition rather than deliver it.
    for (std::vector<std::uint8_t>& data : file.blocks_by_number) data.clear();
    // Nothing tells which block was wrong, so all are given up; the header and the name are kept.
    file.blocks_held = 0;
    file.stored_bytes = 0;
    return;
  }
  file.finished = true;
  // The contents were copied into `received`, so the blocks can go before it is delivered.
  DropBlocks();
  if (!IsPlainFileName(file.name)) {
    // Counted lost when the carousel moves on, and not again when it comes round.
    refused_.insert({file.id, file.size, file.crc});
    return;
  }
  file.settled = true;
  // Recorded and counted before the listener is called, so counts read from inside the callback
  // already include this file.
  delivered_.insert({file.id, file.size, file.crc});
  ++counts_.files_received;
  listener_.OnFileReceived(received);
}

}  // namespace lvsim::vbi
