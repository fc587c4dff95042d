// Opening signals: recordings of both forms, their looping, and every way a recording or a
// device can be unusable, each with a message that says which and why.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/vbi/recording_format.h"
#include "sim/vbi/signal_decoder.h"
#include "sim/vbi/signal_encoder.h"
#include "tests/sim/vbi/vbi_test_support.h"
#include "tests/support/test_support.h"

namespace lvtest::vbi {
namespace {

using lvsim::vbi::Frame;

// A short recording of the broadcaster's, made once per process.
std::string SmallRecording(const std::string& format) {
  // Tests share this file, so one that wants to damage it must work on a copy of its contents.
  const std::string path = ScratchDir() + "/small." + format;
  if (!std::filesystem::exists(path)) {
    std::string errors;
    // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(RunBroadcaster({"--output", path, "--seconds", "1", "--acronym", "TEST",
                              "--network-id", "42", "--format", format},
                             &errors),
              0)
        << errors;
  }
  return path;
}

// Keeps the first bytes. A caller that subtracts from the size must know the file is longer than
// that, since the unsigned result would wrap round and nothing would be cut.
std::string Cut(const std::string& bytes, std::size_t keep) {
  return bytes.substr(0, keep);
}

// A valid raw header with one four-byte field replaced, lowest byte first: 620 at offset 28
// becomes 6C 02 00 00. The field must lie wholly inside the header.
std::string RawHeaderWith(std::size_t at, std::uint32_t value) {
  std::vector<std::uint8_t> header = lvsim::vbi::EncodeRawHeader(lvsim::vbi::BroadcastSampling());
  for (int i = 0; i < 4; ++i) header[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  // The zeros stand in for frame data, so that the file does not end at its header and the changed
  // field is what is wrong with it.
  return std::string(header.begin(), header.end()) + std::string(100000, '\0');
}

// The contents come from a function, so that the broadcaster runs when the test does and not while
// the table is being set up, before main.
struct BadRecording {
  const char* name;
  std::function<std::string()> contents;  // nullptr: no file at all
  const char* message;                    // what the error must say
};

class BadRecordingTest : public testing::TestWithParam<BadRecording> {};

TEST_P(BadRecordingTest, IsRefusedWithAClearMessage) {
  const BadRecording& bad = GetParam();
  const std::string path = ScratchDir() + "/bad-recording";
  // An empty std::function tests as false, and then nothing is written.
  if (bad.contents) WriteFile(path, bad.contents());
  std::string error;
  EXPECT_EQ(lvsim::vbi::OpenRecording(path, error), nullptr);
  // The path must be in the message as well as the reason, so that a user with several recordings
  // knows which one is meant.
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find(bad.message), std::string::npos) << error;
}

const BadRecording kBadRecordings[] = {
    {"missing", nullptr, "does not exist"},
    {"empty", [] { return std::string(); }, "empty"},
    {"garbage",
     [] {
       // The fixed seed gives the same bytes in every run, so the case cannot pass or fail by
       // chance.
       const std::vector<std::uint8_t> noise = RandomBytes(5000, 9);
       return std::string(noise.begin(), noise.end());
     },
     "garbage"},
    {"raw cut inside its magic", [] { return Cut(FileContents(SmallRecording("raw")), 4); },
     "truncated"},
    {"raw cut inside its header", [] { return Cut(FileContents(SmallRecording("raw")), 30); },
     "truncated"},
    {"raw header alone", [] { return Cut(FileContents(SmallRecording("raw")), 48); }, "no frame"},
    {"raw cut inside a frame",
     [] {
       const std::string raw = FileContents(SmallRecording("raw"));
       // Only the last frame is incomplete. The file is refused on opening all the same, before
       // any of the whole frames in front of it is read.
       return Cut(raw, raw.size() - 100);
     },
     "truncated"},
    {"raw with no bytes a line", [] { return RawHeaderWith(16, 0); }, "bytes a line"},
    {"raw with an absurd sampling rate", [] { return RawHeaderWith(12, 7); }, "sampling rate"},
    {"raw with lines beyond a frame", [] { return RawHeaderWith(28, 620); }, "lines"},
    {"raw at another frame rate", [] { return RawHeaderWith(44, 33367); }, "frame period"},
    {"ts cut inside a packet",
     [] {
       const std::string ts = FileContents(SmallRecording("ts"));
       // Transport packets are 188 bytes, so taking 50 off the end leaves the last one incomplete.
       return Cut(ts, ts.size() - 50);
     },
     "truncated"},
    {"ts that loses sync",
     [] {
       std::string ts = FileContents(SmallRecording("ts"));
       // The first byte of the fourth packet, where the sync byte 0x47 belongs. The three packets
       // before it are intact, so the file still begins like a transport stream.
       ts[188 * 3] = 0x11;
       return ts;
     },
     "sync"},
    {"ts without VBI data",
     [] {
       // A well-formed packet with nothing of ours in it: the sync byte, then PID 0x1FFF from the
       // low five bits of byte 1 and all of byte 2, then a payload of 0xFF.
       std::string packet(188, '\xFF');
       packet[0] = 0x47;
       packet[1] = 0x1F;  // the null PID
       packet[2] = '\xFF';
       packet[3] = 0x10;
       std::string ts;
       // Twenty whole packets stay in sync to the end, so the missing VBI data is the only thing
       // to complain of.
       for (int i = 0; i < 20; ++i) ts += packet;
       return ts;
     },
     "no VBI data"},
};
INSTANTIATE_TEST_SUITE_P(Recordings, BadRecordingTest, testing::ValuesIn(kBadRecordings), kByName);

TEST(SignalSourceTest, AFolderIsNoRecording) {
  std::string error;
  EXPECT_EQ(lvsim::vbi::OpenRecording(ScratchDir(), error), nullptr);
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// The parameter serves both as the broadcaster's format and as the file's extension.
class RecordingLoopTest : public testing::TestWithParam<const char*> {};

// A recording of one second goes round: frame 25 is frame 0 again, and reading never ends.
TEST_P(RecordingLoopTest, StartsOverAtItsEnd) {
  std::string error;
  const auto source = lvsim::vbi::OpenRecording(SmallRecording(GetParam()), error);
  ASSERT_NE(source, nullptr) << error;
  EXPECT_FALSE(source->Live());
  EXPECT_NE(source->Describe().find("small."), std::string::npos);
  // 60 frames pass the end of the 25-frame recording twice.
  std::vector<Frame> frames(60);
  for (Frame& frame : frames) ASSERT_TRUE(source->ReadFrame(frame, error)) << error;
  // Compares samples and sliced lines alike, so that one check serves both forms. The sizes are
  // compared first, which keeps the loop's index valid for both frames.
  const auto same = [](const Frame& a, const Frame& b) {
    if (a.samples != b.samples || a.sliced.size() != b.sliced.size()) return false;
    for (std::size_t i = 0; i < a.sliced.size(); ++i) {
      if (a.sliced[i].data != b.sliced[i].data || a.sliced[i].line != b.sliced[i].line)
        return false;
    }
    return true;
  };
  EXPECT_TRUE(same(frames[0], frames[25]));
  // The last frame of the first round and of the second, so nothing is dropped or doubled where
  // the recording starts over.
  EXPECT_TRUE(same(frames[24], frames[49]));
  // Without this, a source that returned the same frame every time would pass the two checks
  // above.
  EXPECT_FALSE(same(frames[0], frames[1]));
}
INSTANTIATE_TEST_SUITE_P(Forms, RecordingLoopTest, testing::Values("raw", "ts"));

// A recording cut while it is read: the read that meets the cut says so, and the next starts over.
TEST(SignalSourceTest, ARecordingCutWhileReadSaysSoAndStartsOver) {
  const std::string path = ScratchDir() + "/shrinking.raw";
  // A copy, because the shared recording must not be cut for the other tests.
  WriteFile(path, FileContents(SmallRecording("raw")));
  std::string error;
  const auto source = lvsim::vbi::OpenRecording(path, error);
  ASSERT_NE(source, nullptr) << error;
  const std::size_t frame_bytes = lvsim::vbi::BroadcastSampling().FrameBytes();
  // Cut only after opening, since a truncated file would be refused there. The 48-byte header and
  // one and a half frames remain: the first read is whole and the second meets the cut.
  std::filesystem::resize_file(path, 48 + frame_bytes + frame_bytes / 2);
  Frame first, cut, again;
  ASSERT_TRUE(source->ReadFrame(first, error)) << error;
  EXPECT_FALSE(source->ReadFrame(cut, error));
  EXPECT_NE(error.find("truncated"), std::string::npos) << error;
  EXPECT_NE(error.find(path), std::string::npos) << error;
  ASSERT_TRUE(source->ReadFrame(again, error)) << error;
  // The third read returns frame 0 again, so a failed read does not leave the source stuck at the
  // cut.
  EXPECT_EQ(again.samples, first.samples);
}

// A signal with frames but not one teletext line: the channel has no signal to speak of.
TEST(SignalSourceTest, BlankFramesHoldNoTeletext) {
  const std::string path = ScratchDir() + "/blank.raw";
  const lvsim::vbi::SamplingParameters sampling = lvsim::vbi::BroadcastSampling();
  const std::vector<std::uint8_t> header = lvsim::vbi::EncodeRawHeader(sampling);
  // Ten frames in which every sample has the same level, so there is no waveform a line could be
  // sliced from.
  WriteFile(path, std::string(header.begin(), header.end()) +
                      std::string(sampling.FrameBytes() * 10, '\x10'));
  RecordingListener listener;
  lvsim::vbi::SignalDecoder decoder(listener);
  // Asked before anything is fed: no frames at all is a different state from frames without
  // teletext.
  EXPECT_EQ(decoder.State(), lvsim::vbi::SignalState::kNoFrames);
  // 30 frames take the ten-frame recording round three times.
  ASSERT_TRUE(DecodeFrames(path, 30, decoder));
  EXPECT_EQ(decoder.State(), lvsim::vbi::SignalState::kNoTeletext);
  EXPECT_STREQ(lvsim::vbi::Describe(decoder.State()), "no teletext in this signal");
  EXPECT_EQ(decoder.Counts().bits_seen, 0u);
  // With no bits seen the rate must be 0, not the result of dividing zero by zero.
  EXPECT_EQ(decoder.Counts().BitErrorRate(), 0.0);
}

// The capture path up to its open: a device that is not there says so, and which it was.
TEST(SignalSourceTest, AMissingDeviceCannotBeOpened) {
  const std::string device = ScratchDir() + "/vbi7";
  std::string error;
  EXPECT_EQ(lvsim::vbi::OpenDevice(device, 479250, error), nullptr);
  EXPECT_NE(error.find(device), std::string::npos) << error;
  // The frequency is named too, because the same device can be opened for different channels.
  EXPECT_NE(error.find("479250 kHz"), std::string::npos) << error;
  EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
}

// The path is a function so that the scratch folder is asked for when the test runs, not while the
// table is set up.
struct BadDevice {
  const char* name;
  std::function<std::string()> path;
  const char* reason;  // the system's, through libzvbi
};

class BadDeviceTest : public testing::TestWithParam<BadDevice> {};

// What is there but is no capture device is refused as clearly as what is missing.
TEST_P(BadDeviceTest, IsRefusedWithTheReason) {
  const std::string device = GetParam().path();
  std::string error;
  EXPECT_EQ(lvsim::vbi::OpenDevice(device, 55250, error), nullptr);
  // The whole opening of the message is fixed here, while the system's reason is looked for
  // separately and may stand anywhere in it.
  EXPECT_NE(error.find("device " + device + " at 55250 kHz: cannot be opened"), std::string::npos)
      << error;
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// Three different system errors: /dev/null can be opened but does not answer a capture device's
// requests, a folder is the wrong kind of file, and the last path has no parent folder.
const BadDevice kBadDevices[] = {
    {"a device that is no capture device", [] { return std::string("/dev/null"); },
     "Inappropriate ioctl"},
    {"a folder", [] { return ScratchDir(); }, "Is a directory"},
    {"a missing folder", [] { return ScratchDir() + "/none/vbi0"; }, "No such file"},
};
INSTANTIATE_TEST_SUITE_P(Devices, BadDeviceTest, testing::ValuesIn(kBadDevices), kByName);

}  // namespace
}  // namespace lvtest::vbi
