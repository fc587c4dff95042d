// The receiver stand-in on real signals, made by the real lumivox-broadcast: a scan finds the
// broadcasters the recordings carry, the broadcaster in use is received into RECEIVED/<acronym>/
// with the decoder's counters, and a signal that cannot be had is no signal, said once.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <regex>

#include "command/plm_client.h"
#include "receiver/library/lvox_rcvr.h"
#include "tests/sim/broadcast_recording.h"
#include "tests/sim/receiver_process.h"
#include "tests/sim/small_disk.h"
#include "tests/support/test_support.h"

namespace lvtest {
namespace {

namespace fs = std::filesystem;
using LONG = win::LONG;

// The receiver runs on the tests' fast clock, as every program a test starts does.
const bool kTimeScaled = setenv("LUMIVOX_TIME_SCALE", TestTimeScale(), 1) == 0;

// How often `text` stands in the receiver's output.
std::size_t Occurrences(const std::string& output, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = output.find(text); at != std::string::npos;
       at = output.find(text, at + 1)) {
    ++count;
  }
  return count;
}

class StandInSignalTest : public testing::Test {
 protected:
  void SetUp() override {
    receiver_.KeepOutputIn(ScratchDir() + "/receiver.out");
    signals_ = ScratchDir() + "/signals";
    ASSERT_TRUE(three_.Make(signals_));
  }

  // The installation directory sees the recordings as signals/.
  void StartReceiver(const std::string& settings) {
    fs::remove(receiver_.InstallDir() + "/signals");
    fs::create_directory_symlink(signals_, receiver_.InstallDir() + "/signals");
    receiver_.WriteSettings(settings);
    ASSERT_TRUE(receiver_.Start());
    ASSERT_TRUE(receiver_.WaitUntilListening());
  }

  std::uint32_t Scan(NotificationLog& log) {
    CPLMClient client;
    EXPECT_EQ(client.StartScan(), static_cast<LONG>(PLM_OK));
    std::vector<Notification> seen = log.WaitFor(NOTIFY_SCAN_FINISHED);
    return seen.empty() ? 0 : seen.back().Flags();
  }

  std::string Output() const { return FileContents(ScratchDir() + "/receiver.out"); }

  ReceiverProcess receiver_;
  std::string signals_;
  ThreeSignals three_;
};

TEST_F(StandInSignalTest, AScanFindsTheBroadcastersOfTheSignalsTheCleanerFirst) {
  SetReceiverNumberItem("PLEndChannelScan", 30);
  // Three seconds a channel: the service header comes at least once a second. The recordings by
  // paths relative to the installation directory, and one that is missing.
  StartReceiver("[Scan]\nAutoScan = 0\nChannelMs = 3000\n" + ThreeSignals::Plan("signals") +
                "30 = recording signals/missing.raw\n");
  NotificationLog log;
  ASSERT_TRUE(log.Valid());
  EXPECT_EQ(Scan(log), std::uint32_t{SCAN_RESULT_FINISHED | SCAN_RESULT_NEW_TABLE_USED});
  const std::string table = ThreeSignals::Table();
  EXPECT_EQ(receiver_.ReadFile("CONFIG/brdcstr.cfg"), table);
  // Again: the same table, and the missing recording still said only once.
  EXPECT_EQ(Scan(log), std::uint32_t{SCAN_RESULT_FINISHED | SCAN_RESULT_NEW_TABLE_USED});
  EXPECT_EQ(receiver_.ReadFile("CONFIG/brdcstr.cfg"), table);
  const std::string output = Output();
  EXPECT_EQ(Occurrences(output, "no signal on channel 30: "), 1u) << output;
  EXPECT_NE(output.find("missing.raw"), std::string::npos) << output;
  EXPECT_EQ(Occurrences(output, "no signal on channel"), 1u)
      << "teletext without a data service is a signal: " << output;
}

TEST_F(StandInSignalTest, TheBroadcasterInUseIsReceivedIntoItsFolderWithTheDecodersCounters) {
  receiver_.WriteFile("CONFIG/brdcstr.cfg", ThreeSignals::Table());
  // By absolute paths.
  StartReceiver("[Scan]\nAutoScan = 0\n" + ThreeSignals::Plan(signals_));
  NotificationLog log;
  ASSERT_TRUE(log.Valid());
  const std::string folder = receiver_.InstallDir() + "/RECEIVED/CLEAN";
  EXPECT_TRUE(Eventually([&] { return FilesIn(folder) == three_.clean_files; }))
      << FilesIn(folder).size() << " files in " << folder;
  std::uint32_t received = 0, lost = 1, stream = 0;
  float ber = -1;
  EXPECT_TRUE(Eventually([&] {
    return DRGlobalStatusGetNoFileRcvd(log.Handle(), &received) != 0 && received >= 2 &&
           DRGlobalStatusGetNoStreamByteRcvd(log.Handle(), &stream) != 0 && stream > 0;
  })) << received
      << " files, " << stream << " stream bytes";
  ASSERT_NE(DRGlobalStatusGetNoFileLost(log.Handle(), &lost), 0);
  EXPECT_EQ(lost, 0u);
  ASSERT_NE(DRGlobalStatusGetBER(log.Handle(), &ber), 0);
  EXPECT_EQ(ber, 0.0f);
  EXPECT_FALSE(fs::exists(receiver_.InstallDir() + "/RECEIVED/NOISY"));
}

TEST_F(StandInSignalTest, ASignalThatCannotBeHadIsNoSignalSaidOnceAndTheReceiverGoesOn) {
  const std::string noisy = FileContents(signals_ + "/noisy.raw");
  WriteFile(signals_ + "/truncated.raw", noisy.substr(0, noisy.size() / 3 - 7));
  WriteFile(signals_ + "/header-only.raw", noisy.substr(0, 64));
  WriteFile(signals_ + "/empty.raw", "");
  std::string garbage(200000, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7919 >> 3);
  WriteFile(signals_ + "/garbage.ts", garbage);
  // A header whose acronym the broadcaster table could not hold (its reader splits at blanks).
  ASSERT_TRUE(MakeRecording({"TWO W", 5, "", 0, 0, "ts", 4}, signals_ + "/blank.ts"));
  // So much noise that not one teletext packet can be sliced.
  ASSERT_TRUE(MakeRecording({"NZ", 9, "", 0, 0, "raw", 2, 255}, signals_ + "/noise.raw"));
  struct Case {
    int channel;
    const char* line;
  };
  const Case cases[] = {
      {1, "recording signals/missing.raw"},
      {2, "recording signals/empty.raw"},
      {3, "recording signals/header-only.raw"},
      {4, "recording signals/garbage.ts"},
      {5, "recording signals"},  // a folder
      {6, "device /dev/lumivox-no-such-vbi 503250"},
      {7, "recording signals/truncated.raw"},
      {8, "recording signals/blank.ts"},
      {9, "recording signals/noise.raw"},
  };
  std::string plan = "[Channels]\n";
  for (const Case& c : cases) plan += std::to_string(c.channel) + " = " + c.line + "\n";
  SetReceiverNumberItem("PLEndChannelScan", 10);
  // The broadcaster in use is on the missing recording: reception tries it again and again.
  receiver_.WriteFile("CONFIG/brdcstr.cfg", "GONE     1  1\r\n");
  StartReceiver("[Scan]\nAutoScan = 0\nChannelMs = 3000\n" + plan);
  NotificationLog log;
  ASSERT_TRUE(log.Valid());
  for (int scan = 0; scan < 2; ++scan) {
    EXPECT_EQ(Scan(log), std::uint32_t{SCAN_RESULT_FINISHED | SCAN_RESULT_PREVIOUS_TABLE_KEPT});
    EXPECT_EQ(receiver_.ReadFile("CONFIG/brdcstr.cfg"), "GONE     1  1\r\n");
  }
  EXPECT_TRUE(receiver_.Running());
  CPLMClient client;
  EXPECT_NE(client.QueryReady(), 0);
  const std::string output = Output();
  for (const Case& c : cases) {
    EXPECT_EQ(Occurrences(output, "no signal on channel " + std::to_string(c.channel) + ": "), 1u)
        << c.line << ":\n"
        << output;
  }
  ASSERT_EQ(client.RequestClose(1), static_cast<LONG>(PLM_OK));
  EXPECT_EQ(receiver_.WaitForExit(), 0u);
}

// Names the signal gives are outside input: each file stays inside its broadcaster's folder, under
// a safe name that the receiver says.
TEST_F(StandInSignalTest, AFilesNameFromTheSignalIsMadeSafeInsideTheBroadcastersFolder) {
  const auto sent = WriteRandomFiles(ScratchDir() + "/odd-files",
                                     {{".hidden", 10}, {"back\\slash", 20}, {"ctl\x01x", 30}}, 4);
  ASSERT_TRUE(MakeRecording({"ODD", 44, ScratchDir() + "/odd-files", 0, 0, "ts", 10},
                            signals_ + "/odd.ts"));
  receiver_.WriteFile("CONFIG/brdcstr.cfg", "ODD      1  44\r\n");
  StartReceiver("[Scan]\nAutoScan = 0\n[Channels]\n1 = recording signals/odd.ts\n");
  const std::map<std::string, std::string> kept{{"_hidden", sent.at(".hidden")},
                                                {"back_slash", sent.at("back\\slash")},
                                                {"ctl_x", sent.at("ctl\x01x")}};
  const std::string folder = receiver_.InstallDir() + "/RECEIVED/ODD";
  EXPECT_TRUE(Eventually([&] { return FilesIn(folder) == kept; }))
      << FilesIn(folder).size() << " files in " << folder;
  EXPECT_FALSE(fs::exists(receiver_.InstallDir() + "/.hidden"));
  const std::string output = Output();
  for (const auto& [name, bytes] : kept) {
    EXPECT_GE(Occurrences(output, "kept as \"" + name + "\""), 1u) << output;
  }
  EXPECT_EQ(output.find('\x01'), std::string::npos) << "the signal's own name is not shown";
}

// The receiver on a file system of 8 MiB, its recording beside: the files it receives fill it.
TEST_F(StandInSignalTest, TheDiskGuardSeesTheReceivedFilesFillTheDisk) {
  SmallDisk disk;
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights)";
  std::map<std::string, std::size_t> sizes;
  for (char name = 'a'; name <= 'f'; ++name) sizes[std::string(1, name) + ".bin"] = 64 * 1024;
  const auto files = WriteRandomFiles(ScratchDir() + "/many-files", sizes, 3);
  ASSERT_TRUE(MakeRecording({"MANY", 77, ScratchDir() + "/many-files", 0, 0, "ts", 150},
                            ScratchDir() + "/many.ts"));
  SetReceiverNumberItem("PLMinDiskSpace", 2);  // marks at 4, 3 and 2 MiB free
  ReceiverProcess receiver(disk.Path());
  receiver.WriteFile("CONFIG/brdcstr.cfg", "MANY     3  77\r\n");
  receiver.WriteSettings("[Scan]\nAutoScan = 0\n[Disk]\nPollMs = 50\n[Channels]\n3 = recording " +
                         ScratchDir() + "/many.ts\n");
  disk.LeaveFree(4096 + 192);  // three of the files from the first mark
  ASSERT_TRUE(receiver.Start());
  ASSERT_TRUE(receiver.WaitUntilListening());
  NotificationLog log;
  ASSERT_TRUE(log.Valid());
  EXPECT_EQ(Codes(log.WaitFor(NOTIFY_DISK_2MB_LEFT)),
            std::vector<std::uint32_t>{NOTIFY_DISK_2MB_LEFT});
  EXPECT_TRUE(Eventually([&] { return FilesIn(disk.Path() + "/RECEIVED/MANY") == files; }));
}

// A disk too full for any file, below no minimum: each file decoded whole is lost, nothing of it
// is left, and the cause is said once for all of them.
TEST_F(StandInSignalTest, FilesThatAFullDiskCannotTakeAreLostAndTheCauseSaidOnce) {
  SmallDisk disk;
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights)";
  std::map<std::string, std::size_t> sizes;
  for (char name = 'a'; name <= 'd'; ++name) sizes[std::string(1, name) + ".bin"] = 64 * 1024;
  WriteRandomFiles(ScratchDir() + "/full-files", sizes, 6);
  ASSERT_TRUE(MakeRecording({"FULL", 78, ScratchDir() + "/full-files", 0, 0, "ts", 60},
                            ScratchDir() + "/full.ts"));
  SetReceiverNumberItem("PLMinDiskSpace", 0);
  ReceiverProcess receiver(disk.Path());
  receiver.KeepOutputIn(ScratchDir() + "/full.out");
  receiver.WriteFile("CONFIG/brdcstr.cfg", "FULL     3  78\r\n");
  receiver.WriteSettings("[Scan]\nAutoScan = 0\n[Channels]\n3 = recording " + ScratchDir() +
                         "/full.ts\n");
  disk.LeaveFree(16);
  ASSERT_TRUE(receiver.Start());
  ASSERT_TRUE(receiver.WaitUntilListening());
  NotificationLog log;
  ASSERT_TRUE(log.Valid());
  std::uint32_t lost = 0, received = 1;
  EXPECT_TRUE(Eventually([&] {
    return DRGlobalStatusGetNoFileLost(log.Handle(), &lost) != 0 && lost >= sizes.size();
  })) << lost
      << " files lost";
  ASSERT_NE(DRGlobalStatusGetNoFileRcvd(log.Handle(), &received), 0);
  EXPECT_EQ(received, 0u);
  EXPECT_TRUE(FilesIn(disk.Path() + "/RECEIVED/FULL").empty()) << "a part of a file was left";
  const std::string output = FileContents(ScratchDir() + "/full.out");
  EXPECT_EQ(Occurrences(output, "is lost, and so is every one after it"), 1u) << output;
  EXPECT_NE(output.find("No space left on device"), std::string::npos) << output;
}

}  // namespace
}  // namespace lvtest
