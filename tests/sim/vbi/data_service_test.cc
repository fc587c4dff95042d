// The data service between its two ends, line by line: what the receiver makes of lines that
// went missing, came twice, or came wrong, the byte codes under it, and the bit errors the
// decoder counts in them.
#include <gtest/gtest.h>

#include "sim/vbi/data_service.h"
#include "sim/vbi/signal_decoder.h"
#include "sim/vbi/teletext_packets.h"
#include "tests/sim/vbi/vbi_test_support.h"

namespace lvtest::vbi {
namespace {

using namespace lvsim::vbi;

// The user data of a line as the format A demultiplexer hands it on.
std::vector<std::uint8_t> LineData(const Packet& packet) {
  // Byte 6 holds the number of user bytes and the data starts at byte 7, so whatever follows the
  // data in the packet is left out. The count is taken as it stands, so this is for packets
  // straight from the encoder, not for spoiled ones.
  return std::vector<std::uint8_t>(packet.begin() + 7, packet.begin() + 7 + packet[6]);
}

// The carousel's lines, frame after frame, without the service header's.
std::vector<std::vector<std::uint8_t>> CarouselLines(std::vector<CarouselFile> files,
                                                     unsigned repetitions, unsigned frames) {
  // The last argument is the stream's rate in bytes per second; at 0 no stream lines mix with the
  // carousel's.
  DataServiceEncoder encoder({"T", 1}, std::move(files), repetitions, 0);
  std::vector<std::vector<std::uint8_t>> lines;
  for (unsigned frame = 0; frame < frames; ++frame) {
    for (const Packet& packet : encoder.NextFrame(31)) {
      std::vector<std::uint8_t> data = LineData(packet);
      // The record type is the first byte of the line and is read here without unescaping the
      // line.
      if (data[0] != static_cast<std::uint8_t>(RecordType::kServiceHeader)) lines.push_back(data);
    }
  }
  return lines;
}

// One receiver with all it reports to. Members are built in the order they are declared and the
// reassembly takes the two above it, so they must stay in front of it. What it has gathered
// carries over from one Feed to the next.
struct Reassembly {
  RecordingListener listener;
  DecoderCounts counts;
  DataServiceReassembly reassembly{listener, counts};
  void Feed(const std::vector<std::vector<std::uint8_t>>& lines) {
    for (const auto& line : lines) reassembly.OnLineData(line);
  }
};

// File ids count from 1 in this order, so "first" is file 1, the one the faults below aim at. It
// must stay long enough to have blocks 3, 5 and 7.
const std::vector<CarouselFile> kTwoFiles{{"first", RandomBytes(2000, 4)},
                                          {"second", RandomBytes(50, 5)}};
TEST(DataServiceTest, EveryLineOnceDeliversEachFileOnce) {
  Reassembly receiver;
  // Three times round the carousel: the files come again, and are not delivered again.
  receiver.Feed(CarouselLines(kTwoFiles, 2, 30));
  // An ASSERT, because the lines below index into the list and must not run on a shorter one.
  ASSERT_EQ(receiver.listener.received.size(), 2u);
  EXPECT_EQ(receiver.listener.received[0].name, "first");
  EXPECT_EQ(receiver.listener.received[0].bytes, kTwoFiles[0].bytes);
  EXPECT_EQ(receiver.listener.received[0].file_id, 1u);
  EXPECT_EQ(receiver.listener.received[1].bytes, kTwoFiles[1].bytes);
  EXPECT_EQ(receiver.counts.files_received, 2u);
  EXPECT_EQ(receiver.counts.files_lost, 0u);
}

// One way to disturb the carousel, and what must become of file 1 under it. Received and lost are
// stated apart because a file still in progress would be neither.
struct LineFault {
  const char* name;
  // Whether a line of the carousel reaches the receiver, and how; `state` starts at 0 in each
  // run for the fault to count with.
  std::function<void(std::vector<std::uint8_t>& line, bool& keep, int& state)> fault;
  // Handed to the encoder. The faults that strike only once use 2, so that a good copy of the
  // spoiled line follows.
  unsigned repetitions;
  bool first_received;
  bool first_lost;
};

class DataServiceFaultTest : public testing::TestWithParam<LineFault> {};

// Spoils the carousel's lines first and feeds them afterwards, so a fault sees the lines in
// sending order and never what the receiver made of them.
TEST_P(DataServiceFaultTest, FileArrivesWholeOrIsLost) {
  const LineFault& fault = GetParam();
  std::vector<std::vector<std::uint8_t>> lines;
  int state = 0;
  // The line is a copy, since the fault may change it in place.
  for (std::vector<std::uint8_t> line : CarouselLines(kTwoFiles, fault.repetitions, 12)) {
    bool keep = true;
    fault.fault(line, keep, state);
    if (keep) lines.push_back(line);
  }
  Reassembly receiver;
  receiver.Feed(lines);
  bool first_received = false;
  for (const ReceivedFile& file : receiver.listener.received) {
    const CarouselFile& sent = file.name == "first" ? kTwoFiles[0] : kTwoFiles[1];
    // Holds for every row whatever it expects: a file may fail to arrive, but one that is
    // delivered has exactly the bytes sent.
    EXPECT_EQ(file.bytes, sent.bytes) << file.name << " delivered corrupt";
    first_received = first_received || file.name == "first";
  }
  EXPECT_EQ(first_received, fault.first_received);
  // An entry's first member is the file id. Only the earliest loss is looked at, and the check for
  // an empty list must come before the index.
  const bool first_lost = !receiver.listener.lost.empty() && receiver.listener.lost[0].first == 1;
  EXPECT_EQ(first_lost, fault.first_lost);
  // The counter and the listener's calls have to agree, one call for each file counted as lost.
  EXPECT_EQ(receiver.counts.files_lost, receiver.listener.lost.size());
}

// Tells a block record by its unescaped bytes: type, then id in byte 1 and block number in byte 3.
// One byte of each is compared, so both must be small. The line has to unescape, so a fault must
// call this before it breaks the line.
bool IsBlockOf(const std::vector<std::uint8_t>& line, std::uint8_t id, std::uint8_t block) {
  std::vector<std::uint8_t> record(line.size());
  // The argument is worked out before resize runs, so Unescape writes into a buffer as long as the
  // line, and the record is then cut to the length it returned.
  record.resize(Unescape(line, record).value());
  return record[0] == static_cast<std::uint8_t>(RecordType::kBlock) && record[1] == id &&
         record[3] == block;
}

const LineFault kLineFaults[] = {
    {"a block missing once, there the next time",
     [](std::vector<std::uint8_t>& line, bool& keep, int& dropped) {
       // The counter moves only when the block matches, because && stops early. The first block 7
       // finds 0 and is dropped, the second finds 1 and is kept.
       if (IsBlockOf(line, 1, 7) && dropped++ == 0) keep = false;
     },
     2, true, false},
    {"a block missing every time",
     [](std::vector<std::uint8_t>& line, bool& keep, int&) { keep = !IsBlockOf(line, 1, 7); }, 2,
     false, true},
    {"the header missing every time",
     [](std::vector<std::uint8_t>& line, bool& keep, int&) {
       // Every block of file 1 still arrives. The loss is expected under id 1 although no header
       // for that id ever came.
       keep = !(line[0] == static_cast<std::uint8_t>(RecordType::kFileHeader) && line[1] == 1);
     },
     2, false, true},
    {"a block wrong once (past its line's check), right the next time",
     [](std::vector<std::uint8_t>& line, bool&, int& spoiled) {
       // The new byte always differs from the old: 0x41 becomes 0x42 and anything else becomes
       // 0x41. Neither is a byte that needs escaping, and the line keeps its length, so only a
       // check over the whole file can notice.
       if (IsBlockOf(line, 1, 3) && spoiled++ == 0) line.back() = line.back() == 0x41 ? 0x42 : 0x41;
     },
     2, true, false},
    {"a block wrong every time",
     [](std::vector<std::uint8_t>& line, bool&, int&) {
       // No counter here, so each sending brings the same wrong byte and waiting for another round
       // does not help.
       if (IsBlockOf(line, 1, 3)) line.back() = line.back() == 0x41 ? 0x42 : 0x41;
     },
     2, false, true},
    {"a line whose escapes do not hold",
     [](std::vector<std::uint8_t>& line, bool&, int&) {
       // 0xFE begins an escape, and as the last byte it has nothing after it, so the line cannot
       // be unescaped. IsBlockOf has already read the line by then.
       if (IsBlockOf(line, 1, 5)) line.push_back(0xFE);
     },
     1, false, true},
};
// The rows' names hold spaces and commas, which gtest does not take in a test name, so kByName has
// to turn them into names it does take. They must stay distinct after that.
INSTANTIATE_TEST_SUITE_P(Faults, DataServiceFaultTest, testing::ValuesIn(kLineFaults), kByName);

// Such a file is reported as lost under its id, not passed over in silence, and the file after it
// still arrives. The names would lead out of a folder, into another one, or to the folder itself.
TEST(DataServiceTest, AFileNameThatIsNoPlainNameIsNeverDelivered) {
  for (const char* name : {"../escape", "a/b", "..", "."}) {
    Reassembly receiver;
    receiver.Feed(CarouselLines({{name, RandomBytes(100, 6)}, {"next", RandomBytes(10, 7)}}, 1, 4));
    ASSERT_EQ(receiver.listener.received.size(), 1u) << name;
    EXPECT_EQ(receiver.listener.received[0].name, "next");
    ASSERT_EQ(receiver.listener.lost.size(), 1u) << name;
    EXPECT_EQ(receiver.listener.lost[0].first, 1u);
  }
}

// A header whose block count cannot carry its size is none of ours: nothing of it is believed.
TEST(DataServiceTest, AHeaderWhoseBlocksCannotCarryItsSizeIsIgnored) {
  // One count too large and one too small for 100 bytes: a million blocks would be more blocks
  // than bytes, and a single block would have to hold more than a whole 42-byte packet.
  for (const std::uint32_t blocks : {1000000u, 1u}) {
    // Record 2: id 7, size 100, CRC 0, the block count, a name of 6 bytes from offset 0.
    std::vector<std::uint8_t> record{2, 7, 0, 100, 0, 0, 0, 0, 0, 0, 0};
    // Three bytes, lowest first: 1000000 is 0x0F4240 and goes in as 40 42 0F.
    for (int i = 0; i < 3; ++i) record.push_back(static_cast<std::uint8_t>(blocks >> (8 * i)));
    record.insert(record.end(), {6, 0, 'f', 'o', 'r', 'g', 'e', 'd'});
    std::vector<std::uint8_t> line;
    AppendEscaped(line, record, 64);
    Reassembly receiver;
    // The forged header comes first and has id 7, while the carousel's only file has id 1, so the
    // two cannot be taken for the same file.
    receiver.reassembly.OnLineData(line);
    receiver.Feed(CarouselLines({{"next", RandomBytes(10, 7)}}, 1, 1));
    // Believed, it would be a file in progress, lost as the carousel's own file came.
    EXPECT_TRUE(receiver.listener.lost.empty()) << blocks;
    EXPECT_EQ(receiver.listener.received.size(), 1u) << blocks;
  }
}

// 255 is the longest name a one-byte length can state. It is longer than a packet, so the name has
// to come in pieces, each with its offset. The empty file has no content to wait for and must be
// delivered all the same.
TEST(DataServiceTest, LongNamesAndEmptyFilesGoRoundToo) {
  const std::string long_name(255, 'n');
  Reassembly receiver;
  receiver.Feed(CarouselLines({{long_name, {}}, {"x", RandomBytes(3, 8)}}, 1, 4));
  ASSERT_EQ(receiver.listener.received.size(), 2u);
  EXPECT_EQ(receiver.listener.received[0].name, long_name);
  EXPECT_TRUE(receiver.listener.received[0].bytes.empty());
}

TEST(DataServiceTest, EscapesKeepRunsOfZerosAndOnesOffTheLine) {
  // The two values that may not appear on the line, then the escape byte itself. Each run of 40 is
  // longer than one line can carry.
  std::vector<std::uint8_t> bytes(40, 0x00);
  bytes.insert(bytes.end(), 40, 0xFF);
  bytes.insert(bytes.end(), 40, 0xFE);
  Reassembly receiver;
  const auto lines = CarouselLines({{"runs", bytes}}, 1, 2);
  for (const auto& line : lines) {
    EXPECT_EQ(std::count(line.begin(), line.end(), 0x00), 0);
    EXPECT_EQ(std::count(line.begin(), line.end(), 0xFF), 0);
    // Escaping makes data longer, so the limit has to hold for the escaped line, not for the
    // record in it.
    EXPECT_LE(line.size(), kDataLineCapacity);
  }
  receiver.Feed(lines);
  ASSERT_EQ(receiver.listener.received.size(), 1u);
  EXPECT_EQ(receiver.listener.received[0].bytes, bytes);
}

// The service header goes out at least once a second however full the lines are, and the stream
// keeps its rate beside a carousel that would take every line.
TEST(DataServiceTest, HeaderAndStreamKeepTheirPaceOnFullLines) {
  DataServiceEncoder encoder({"PACE", 1}, {{"big", RandomBytes(100000, 11)}}, 1, 3000);
  Reassembly receiver;
  // Frames in a row without a service header. At 25 frames a second the check below allows 24 of
  // them and fails on the 25th.
  unsigned frames_since_header = 0;
  for (unsigned frame = 0; frame < 100; ++frame) {
    const std::vector<Packet> packets = encoder.NextFrame(31);
    // Each of the 31 lines offered must be used, or the frame would not be full and the test would
    // prove nothing about crowding.
    EXPECT_EQ(packets.size(), 31u) << "frame " << frame;
    bool header = false;
    for (const Packet& packet : packets) {
      const std::vector<std::uint8_t> data = LineData(packet);
      header = header || data[0] == static_cast<std::uint8_t>(RecordType::kServiceHeader);
      // Service headers are fed too, unlike in CarouselLines, because Header() is read at the end.
      receiver.reassembly.OnLineData(data);
    }
    frames_since_header = header ? 0 : frames_since_header + 1;
    EXPECT_LT(frames_since_header, 25u) << "frame " << frame;
  }
  // 100 frames are four seconds: 3000 / 25 is 120 bytes a frame, 12000 in all.
  EXPECT_EQ(receiver.counts.stream_bytes, 100u * 3000 / 25);
  EXPECT_EQ(receiver.reassembly.Header(), (ServiceHeader{"PACE", 1}));
}

TEST(DataServiceTest, ServiceHeaderIsReportedWhenItChanges) {
  Reassembly receiver;
  for (const char* acronym : {"ONE", "ONE", "TWO"}) {
    DataServiceEncoder encoder({acronym, 3}, {}, 1, 0);
    // A new encoder's first line is its service header, so one frame of one line is enough. The
    // receiver stays the same throughout, and the second "ONE" must not be reported.
    receiver.reassembly.OnLineData(LineData(encoder.NextFrame(1).at(0)));
  }
  ASSERT_EQ(receiver.listener.headers.size(), 2u);
  EXPECT_EQ(receiver.listener.headers[1], (ServiceHeader{"TWO", 3}));
  EXPECT_EQ(receiver.reassembly.Header().acronym, "TWO");
}

// Goes through all 16 nibbles with each of the 8 single and 28 double bit errors. After two errors
// only the check is tested, because the nibble then means nothing.
TEST(TeletextCodesTest, HammingCorrectsOneBitAndDetectsTwo) {
  for (unsigned nibble = 0; nibble < 16; ++nibble) {
    const std::uint8_t code = Hamming84(nibble);
    EXPECT_EQ(DecodeHamming84(code).nibble, static_cast<int>(nibble));
    EXPECT_EQ(DecodeHamming84(code).check, ByteCheck::kClean);
    for (int bit = 0; bit < 8; ++bit) {
      const HammingDecoded one = DecodeHamming84(static_cast<std::uint8_t>(code ^ (1 << bit)));
      EXPECT_EQ(one.nibble, static_cast<int>(nibble)) << nibble << " bit " << bit;
      EXPECT_EQ(one.check, ByteCheck::kCorrected);
      // Starting above the first bit takes each pair once and never flips the same bit back.
      for (int other = bit + 1; other < 8; ++other) {
        const auto two = static_cast<std::uint8_t>(code ^ (1 << bit) ^ (1 << other));
        EXPECT_EQ(DecodeHamming84(two).check, ByteCheck::kFailed) << nibble << " " << bit << other;
      }
    }
  }
}

// The low seven bits carry the character and the top bit makes the number of ones odd: 0x41 has
// two ones and becomes 0xC1, 0x00 becomes 0x80.
TEST(TeletextCodesTest, OddParityFailsOnAnyOneBit) {
  for (unsigned c = 0; c < 128; ++c) {
    EXPECT_EQ(CheckOddParity(OddParity(c)), ByteCheck::kClean);
    EXPECT_EQ(OddParity(c) & 0x7F, c);
    for (int bit = 0; bit < 8; ++bit) {
      EXPECT_EQ(CheckOddParity(static_cast<std::uint8_t>(OddParity(c) ^ (1 << bit))),
                ByteCheck::kFailed);
    }
  }
}

TEST(TeletextCodesTest, DataLineCrcLeavesNoRemainderAndCatchesAnyOneBit) {
  const std::vector<std::uint8_t> data = RandomBytes(kDataLineCapacity, 10);
  Packet packet = MakeDataLinePacket(200, data);
  // Run over the check bytes as well, the CRC of an intact packet comes to 0, so a receiver needs
  // no separate comparison.
  EXPECT_EQ(DataLineCrc(std::span(packet).subspan(5)), 0);
  // Bytes 5 to 41, which is 296 bits, the check bytes among them. The bytes in front are outside
  // this CRC.
  for (unsigned bit = 5 * 8; bit < 42 * 8; ++bit) {
    Packet spoiled = packet;
    spoiled[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
    EXPECT_NE(DataLineCrc(std::span(spoiled).subspan(5)), 0) << "bit " << bit;
  }
}

// The well-known check value of CRC-32 for these nine digits. A wrong polynomial, bit order, start
// value or final inversion would give another result.
TEST(TeletextCodesTest, Crc32IsTheCommonOne) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
            0xCBF43926u);
}

}  // namespace
}  // namespace lvtest::vbi

namespace lvtest::vbi {
namespace {

// One packet, the bits flipped in one of its bytes, and the decoder's counts after it. A flip of
// 0x00 leaves the packet intact.
struct ErrorCount {
  const char* name;
  bool network_packet;      // else a data line
  std::size_t byte;         // where bits are flipped
  std::uint8_t flip;        // which
  std::uint64_t bits_seen;  // what the decoder must count
  std::uint64_t corrections;
  std::uint64_t failures;
  std::uint64_t parity_failures;
};

// The bit error rate's parts, packet by packet: which bytes count as seen and what a wrong bit in
// each counts as.
class BitErrorCountTest : public testing::TestWithParam<ErrorCount> {};

TEST_P(BitErrorCountTest, CountsWhatTheCodesFound) {
  const ErrorCount& count = GetParam();
  lvsim::vbi::Frame frame;
  lvsim::vbi::SlicedLine line;
  line.line = 7;
  line.data = count.network_packet ? MakeNetworkPacket(0x1234, "STATUS")
                                   : MakeDataLinePacket(0, std::vector<std::uint8_t>{4, 1, 2});
  // Flipped after the packet is complete, so its codes and CRC still belong to the unspoiled
  // bytes.
  line.data[count.byte] ^= count.flip;
  frame.sliced.push_back(line);
  RecordingListener listener;
  lvsim::vbi::SignalDecoder decoder(listener);
  decoder.Feed(frame);
  const DecoderCounts& counts = decoder.Counts();
  // Counted even when its address cannot be read.
  EXPECT_EQ(counts.teletext_packets, 1u);
  EXPECT_EQ(counts.bits_seen, count.bits_seen);
  EXPECT_EQ(counts.hamming_corrections, count.corrections);
  EXPECT_EQ(counts.hamming_failures, count.failures);
  EXPECT_EQ(counts.parity_failures, count.parity_failures);
  // A failed Hamming byte has at least two wrong bits and weighs 2; a correction or a parity
  // failure weighs 1. Two wrong designation bits give one failure in 24 bits seen, a rate of 2/24.
  const double errors =
      static_cast<double>(count.corrections + 2 * count.failures + count.parity_failures);
  EXPECT_DOUBLE_EQ(counts.BitErrorRate(), errors / static_cast<double>(count.bits_seen));
}

// Packet 8/30: address, designation and initial page (9 Hamming bytes), status display (20
// odd-parity bytes). A data line: address, format type, address length, one address nibble.
const ErrorCount kErrorCounts[] = {
    {"clean network packet", true, 0, 0x00, 29 * 8, 0, 0, 0},
    {"network id bit: not protected, not counted", true, 9, 0x04, 29 * 8, 0, 0, 0},
    {"initial page bit", true, 5, 0x10, 29 * 8, 1, 0, 0},
    {"status display bit", true, 30, 0x01, 29 * 8, 0, 0, 1},
    {"two status display bits: parity misses them", true, 30, 0x03, 29 * 8, 0, 0, 0},
    {"two designation bits: the rest is not read", true, 2, 0x03, 3 * 8, 0, 1, 0},
    {"address bit of a network packet", true, 1, 0x80, 29 * 8, 1, 0, 0},
    {"clean data line", false, 0, 0x00, 5 * 8, 0, 0, 0},
    {"data line address nibble bit", false, 4, 0x02, 5 * 8, 1, 0, 0},
    {"data line user data bit: not protected", false, 9, 0x02, 5 * 8, 0, 0, 0},
    {"two address bits: the packet is not read", false, 0, 0x30, 2 * 8, 0, 1, 0},
};
INSTANTIATE_TEST_SUITE_P(Packets, BitErrorCountTest, testing::ValuesIn(kErrorCounts), kByName);

}  // namespace
}  // namespace lvtest::vbi
