// The signal end to end: files through the real lumivox-broadcast into a recording, and back out
// of it through the decoder, clean, with bit errors, and under noise too heavy to receive in.
#include <gtest/gtest.h>

#include <map>

#include "sim/vbi/signal_decoder.h"
#include "tests/sim/vbi/vbi_test_support.h"
#include "tests/support/case_name.h"
#include "tests/support/test_support.h"

namespace lvtest::vbi {
namespace {

using lvsim::vbi::SignalDecoder;

constexpr std::uint16_t kNetworkId = 0x2C31;

const std::map<std::string, std::vector<std::uint8_t>>& CarouselFiles() {
  static const std::map<std::string, std::vector<std::uint8_t>> files{
      {"one-byte.bin", RandomBytes(1, 1)},
      {"ten-kb.bin", RandomBytes(10 * 1024, 2)},
      {"three-hundred-kb.bin", RandomBytes(300 * 1024, 3)},
  };
  return files;
}

struct RoundTrip {
  const char* name;
  const char* format;
  const char* bit_error_rate;
  unsigned noise;
  unsigned repetitions;
  unsigned seconds;
  // What the receiver must see.
  bool all_received;
  bool some_lost;
  double expected_rate;  // 0: exactly 0
};

const RoundTrip kRoundTrips[] = {
    {"RawClean", "raw", "0", 0, 1, 18, true, false, 0},
    {"TsClean", "ts", "0", 0, 1, 18, true, false, 0},
    // A line in 35 or so has a wrong bit at this rate and is lost; the repetitions fill in.
    {"RawBitErrors", "raw", "1e-4", 0, 5, 80, true, false, 1e-4},
    {"TsBitErrors", "ts", "1e-4", 0, 5, 80, true, false, 1e-4},
    // Most lines come out of the slicer wrong: the large file never completes.
    {"RawHeavyNoise", "raw", "0", 70, 2, 40, false, true, -1},
};

class SignalRoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(SignalRoundTripTest, FilesArriveWholeOrCountAsLost) {
  const RoundTrip& trip = GetParam();
  const std::string files = MakeFileFolder("carousel", CarouselFiles());
  const std::string recording = ScratchDir() + "/signal." + trip.format;
  std::string errors;
  ASSERT_EQ(RunBroadcaster(
                {"--output", recording, "--seconds", std::to_string(trip.seconds), "--acronym",
                 "LUMI", "--network-id", std::to_string(kNetworkId), "--files", files, "--format",
                 trip.format, "--bit-error-rate", trip.bit_error_rate, "--noise",
                 std::to_string(trip.noise), "--repetitions", std::to_string(trip.repetitions)},
                &errors),
            0)
      << errors;

  RecordingListener listener;
  SignalDecoder decoder(listener);
  ASSERT_TRUE(DecodeFrames(recording, trip.seconds * 25, decoder));

  // Whatever arrived is the file that was sent, byte for byte.
  for (const lvsim::vbi::ReceivedFile& file : listener.received) {
    ASSERT_EQ(CarouselFiles().count(file.name), 1u) << file.name;
    EXPECT_TRUE(file.bytes == CarouselFiles().at(file.name)) << file.name << " differs";
  }
  const lvsim::vbi::DecoderCounts& counts = decoder.Counts();
  EXPECT_EQ(counts.files_received, listener.received.size());
  EXPECT_EQ(counts.files_lost, listener.lost.size());
  if (trip.all_received) {
    EXPECT_EQ(listener.received.size(), CarouselFiles().size());
  }
  EXPECT_EQ(!listener.lost.empty(), trip.some_lost);
  if (trip.expected_rate == 0) {
    EXPECT_EQ(counts.BitErrorRate(), 0.0);
  } else if (trip.expected_rate > 0) {
    EXPECT_GT(counts.BitErrorRate(), trip.expected_rate / 1.5);
    EXPECT_LT(counts.BitErrorRate(), trip.expected_rate * 1.5);
  } else {
    EXPECT_GT(counts.BitErrorRate(), 1e-3);
  }
  if (trip.some_lost) return;
  EXPECT_EQ(decoder.State(), lvsim::vbi::SignalState::kDataService);
  EXPECT_EQ(decoder.NetworkId(), kNetworkId);
  EXPECT_EQ(listener.network_ids, std::vector<std::uint16_t>{kNetworkId});
  ASSERT_EQ(listener.headers.size(), 1u);
  EXPECT_EQ(listener.headers[0].acronym, "LUMI");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalRoundTripTest, testing::ValuesIn(kRoundTrips), kByName);

// The stream service beside the carousel: every byte, in order, at the rate asked for.
TEST(SignalStreamTest, StreamBytesArriveInOrderAtTheirRate) {
  const std::string recording = ScratchDir() + "/stream.raw";
  ASSERT_EQ(RunBroadcaster({"--output", recording, "--seconds", "4", "--acronym", "STRM",
                            "--network-id", "7", "--stream-bytes-per-second", "3000", "--files",
                            MakeFileFolder("carousel", CarouselFiles())}),
            0);
  RecordingListener listener;
  SignalDecoder decoder(listener);
  ASSERT_TRUE(DecodeFrames(recording, 4 * 25, decoder));
  ASSERT_EQ(listener.stream.size(), 4u * 3000);
  EXPECT_EQ(decoder.Counts().stream_bytes, 4u * 3000);
  for (std::size_t i = 0; i < listener.stream.size(); ++i) {
    ASSERT_EQ(listener.stream[i], static_cast<std::uint8_t>(i)) << "at byte " << i;
  }
}

struct ServiceCase {
  const char* name;
  std::vector<std::string> arguments;
  lvsim::vbi::SignalState state;
  bool header;
};

// Without files a channel still names its broadcaster; without an acronym it carries no data
// service at all.
class SignalServiceTest : public testing::TestWithParam<ServiceCase> {};

TEST_P(SignalServiceTest, WhatAChannelCarries) {
  const ServiceCase& service = GetParam();
  const std::string recording = ScratchDir() + "/service.raw";
  std::vector<std::string> arguments{"--output", recording,      "--seconds",
                                     "2",        "--network-id", "0x1D02"};
  arguments.insert(arguments.end(), service.arguments.begin(), service.arguments.end());
  ASSERT_EQ(RunBroadcaster(arguments), 0);
  RecordingListener listener;
  SignalDecoder decoder(listener);
  ASSERT_TRUE(DecodeFrames(recording, 2 * 25, decoder));
  EXPECT_EQ(decoder.State(), service.state) << lvsim::vbi::Describe(decoder.State());
  EXPECT_EQ(listener.network_ids, std::vector<std::uint16_t>{0x1D02});
  EXPECT_EQ(listener.headers.size(), service.header ? 1u : 0u);
  EXPECT_TRUE(listener.received.empty());
  EXPECT_TRUE(listener.lost.empty());
  EXPECT_TRUE(listener.stream.empty());
}

const ServiceCase kServices[] = {
    {"HeaderOnly", {"--acronym", "NEWS"}, lvsim::vbi::SignalState::kDataService, true},
    {"TeletextOnly", {"--acronym", ""}, lvsim::vbi::SignalState::kNoService, false},
};
INSTANTIATE_TEST_SUITE_P(Services, SignalServiceTest, testing::ValuesIn(kServices), kByName);

}  // namespace
}  // namespace lvtest::vbi
