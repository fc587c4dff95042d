// lumivox-broadcast's command line, against the real program: what it refuses, with which
// message and status, and that a refusal writes nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "sim/vbi/signal_encoder.h"
#include "tests/sim/vbi/vbi_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace lvtest::vbi {
namespace {

struct BadOptions {
  const char* name;
  std::vector<std::string> arguments;  // after --output
  int status;
  const char* message;
};

std::vector<std::string> Required(std::vector<std::string> changes) {
  std::vector<std::string> arguments{"--seconds", "1", "--acronym", "ABC", "--network-id", "5"};
  arguments.insert(arguments.end(), changes.begin(), changes.end());
  return arguments;
}

class BroadcasterOptionsTest : public testing::TestWithParam<BadOptions> {};

TEST_P(BroadcasterOptionsTest, RefusesWithAMessage) {
  const BadOptions& bad = GetParam();
  const std::string output = ScratchDir() + "/refused.raw";
  std::vector<std::string> arguments{"--output", output};
  arguments.insert(arguments.end(), bad.arguments.begin(), bad.arguments.end());
  std::string errors;
  EXPECT_EQ(RunBroadcaster(arguments, &errors), bad.status);
  EXPECT_NE(errors.find(bad.message), std::string::npos) << errors;
  if (bad.status == 2) {
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

const BadOptions kBadOptions[] = {
    {"no seconds", {"--acronym", "ABC", "--network-id", "5"}, 2, "--seconds is required"},
    {"no acronym", {"--seconds", "1", "--network-id", "5"}, 2, "--acronym is required"},
    {"no network id", {"--seconds", "1", "--acronym", "ABC"}, 2, "--network-id is required"},
    {"zero seconds", Required({"--seconds", "0"}), 2, "--seconds wants a whole number"},
    {"seconds not a number", Required({"--seconds", "1x"}), 2, "not '1x'"},
    {"acronym too long", Required({"--acronym", "EIGHTCHR"}), 2, "1 to 7 printable"},
    {"acronym unprintable", Required({"--acronym", "A\tB"}), 2, "1 to 7 printable"},
    {"network id beyond 16 bits", Required({"--network-id", "0x10000"}), 2, "--network-id"},
    {"negative bit error rate", Required({"--bit-error-rate", "-0.1"}), 2, "--bit-error-rate"},
    {"bit error rate above one half", Required({"--bit-error-rate", "0.6"}), 2, "0 to 0.5"},
    {"noise beyond a byte", Required({"--noise", "256"}), 2, "--noise"},
    {"unknown format", Required({"--format", "mp4"}), 2, "raw or ts"},
    {"noise on a transport stream", Required({"--format", "ts", "--noise", "10"}), 2,
     "transport stream"},
    {"stream faster than the lines", Required({"--stream-bytes-per-second", "50000"}), 2,
     "--stream-bytes-per-second"},
    {"files without a service", Required({"--acronym", "", "--files", "/tmp"}), 2,
     "need a data service"},
    {"zero repetitions", Required({"--repetitions", "0"}), 2, "--repetitions"},
    {"unknown option", Required({"--loud"}), 2, "unknown option '--loud'"},
    {"option without its value", Required({"--format"}), 2, "--format wants a value"},
    {"files folder missing", Required({"--files", "/nonexistent/folder"}), 1, "not a directory"},
};
INSTANTIATE_TEST_SUITE_P(Options, BroadcasterOptionsTest, testing::ValuesIn(kBadOptions), kByName);

TEST(BroadcasterProgramTest, AnOutputThatCannotBeWrittenFails) {
  std::string errors;
  EXPECT_EQ(RunBroadcaster({"--output", ScratchDir() + "/no/such/folder/x.raw", "--seconds", "1",
                            "--acronym", "ABC", "--network-id", "5"},
                           &errors),
            1);
  EXPECT_NE(errors.find("cannot write"), std::string::npos) << errors;
}

// Equals forms work as the spaced ones, and a recording is as long as it was asked to be.
TEST(BroadcasterProgramTest, WritesTheFramesAskedFor) {
  const std::string output = ScratchDir() + "/two-seconds.raw";
  ASSERT_EQ(
      RunBroadcaster({"--output=" + output, "--seconds=2", "--acronym=ABC", "--network-id=0x00FF"}),
      0);
  RecordingListener listener;
  lvsim::vbi::SignalDecoder decoder(listener);
  ASSERT_TRUE(DecodeFrames(output, 50, decoder));
  EXPECT_EQ(listener.network_ids, std::vector<std::uint16_t>{0x00FF});
  const std::uintmax_t frame = lvsim::vbi::BroadcastSampling().FrameBytes();
  EXPECT_EQ(std::filesystem::file_size(output), 48 + 50 * frame);
}

// --realtime into a pipe: a reader at the other end gets the whole recording, header and frames,
// as the broadcaster paces them out.
TEST(BroadcasterProgramTest, RealtimeWritesIntoAPipe) {
  const std::string pipe = ScratchDir() + "/signal.pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ChildProcess broadcaster({ProgramDir() + "/lumivox-broadcast", "--output", pipe, "--seconds", "1",
                            "--acronym", "LIVE", "--network-id", "9", "--realtime"});
  const int fd = open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string received;
  char buffer[65536];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) received.append(buffer, got);
  close(fd);
  EXPECT_EQ(broadcaster.Wait(), 0);
  EXPECT_EQ(received.size(), 48 + 25 * lvsim::vbi::BroadcastSampling().FrameBytes());
  const std::string copy = ScratchDir() + "/from-pipe.raw";
  WriteFile(copy, received);
  RecordingListener listener;
  lvsim::vbi::SignalDecoder decoder(listener);
  ASSERT_TRUE(DecodeFrames(copy, 25, decoder));
  EXPECT_EQ(listener.network_ids, std::vector<std::uint16_t>{9});
}

}  // namespace
}  // namespace lvtest::vbi
