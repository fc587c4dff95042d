// The receiver commands and the client library against the real LvoxRcvr.exe: start and wait,
// every way a close ends, scans with their progress and verdicts, the disk notifications, the
// counters, and what is left once the receiver died.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command/receiver_commands.h"
#include "platform/kernel/kernel_objects.h"
#include "scan/table/broadcaster_table.h"
#include "tests/receiver/receiver_test_support.h"

namespace {

using win::DWORD;

// Set while the program initialises, before main runs a test; SetUp turns a failed scaling into a
// failure of each test here.
const bool kTimeScaled = lvtest::ScaleTestTime();

// No scan of its own at start: the tests start the scans they look at.
constexpr const char* kQuietReceiver = "[Scan]\nAutoScan = 0\n";

class LiveReceiverTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kTimeScaled); }

  // Launches with `settings`; the receiver's process id, or 0 when the launch failed.
  DWORD Launch(const std::string& settings = kQuietReceiver) {
    // Written before the launch, so that the receiver finds the settings when it starts.
    install_.WriteSettings(settings);
    DWORD pid = 0;
    if (LaunchReceiver(&pid) == 0) return 0;
    // WaitForExit and Kill take no process id, so they depend on the receiver having been adopted
    // first.
    install_.Adopt(pid);
    return pid;
  }

  lvtest::ReceiverInstall install_;
};

// One way a receiver can start, with what the launch returns and what a close then meets. The
// close part tells apart launches that failed alike: nobody there, or a receiver that listens but
// is not ready.
struct LaunchCase {
  const char* name;
  const char* settings;
  DWORD result;
  // What a forced close finds afterwards: accepted, refused without a code (not ready), or nobody.
  DWORD close_result;
  // The test starts its status at 0, so 0 here means that the close reported no code.
  DWORD close_status;
};
// GoogleTest finds this by the argument's type and prints the case's name in place of its raw
// bytes.
void PrintTo(const LaunchCase& c, std::ostream* out) {
  *out << c.name;
}

class LaunchReceiverLiveTest : public LiveReceiverTest,
                               public testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchReceiverLiveTest, WaitsForTheCommandInterfaceWhileTheReceiverRuns) {
  const LaunchCase& c = GetParam();
  install_.WriteSettings(c.settings);
  // A marker value: a failed launch must leave the caller's process id as it was.
  DWORD pid = 0xDEADBEEF;
  ASSERT_EQ(LaunchReceiver(&pid), c.result);
  if (c.result == 1) {
    EXPECT_NE(pid, 0u);
    install_.Adopt(pid);
  } else {
    EXPECT_EQ(pid, 0xDEADBEEFu);
  }
  DWORD status = 0;
  // Forced, so that a receiver that is ready has no say in the outcome and only its reachability
  // and readiness count.
  EXPECT_EQ(RequestReceiverClose(1, &status), c.close_result);
  EXPECT_EQ(status, c.close_status);
}

// BadSettings and NeverReady both give 0 from the launch; only the close status,
// CLOSE_NOT_REACHABLE against 0, shows that the second one is still running.
INSTANTIATE_TEST_SUITE_P(
    Receivers, LaunchReceiverLiveTest,
    testing::Values(
        LaunchCase{"Ready", "[Scan]\nAutoScan = 0\n", 1, 1, 0},
        // Longer than one binding pass of 5 checks and 4 pauses.
        LaunchCase{"ListensLate", "[Receiver]\nListenDelayMs = 6500\n[Scan]\nAutoScan = 0\n", 1, 1,
                   0},
        LaunchCase{"ExitsBeforeListening", "[Receiver]\nExitBeforeListening = 7\n", 0, 0,
                   CLOSE_NOT_REACHABLE},
        LaunchCase{"BadSettings", "[Receiver]\nNoSuchKey = 1\n", 0, 0, CLOSE_NOT_REACHABLE},
        // It listens, so the launch ends; it is left running, not ready for any command.
        LaunchCase{"NeverReady", "[Receiver]\nNotReady = 1\n[Scan]\nAutoScan = 0\n", 0, 0, 0},
        // Any answer but 0 is ready enough for the launch; the close asks for exactly 1.
        LaunchCase{"ReadyAnswersTwo", "[Receiver]\nReadyAnswer = 2\n[Scan]\nAutoScan = 0\n", 1, 0,
                   0}),
    [](const testing::TestParamInfo<LaunchCase>& info) { return info.param.name; });

TEST_F(LiveReceiverTest, InstallationDirectoryWithATrailingBackslash) {
  // Set before the launch, which has to build its paths from a directory that already ends in a
  // separator.
  lvtest::SetFullPath(install_.Dir() + "\\");
  install_.WriteSettings(kQuietReceiver);
  DWORD pid = 0;
  ASSERT_EQ(LaunchReceiver(&pid), 1u);
  install_.Adopt(pid);
  DWORD status = 0;
  EXPECT_EQ(RequestReceiverClose(0, &status), 1u);
  EXPECT_EQ(install_.WaitForExit(), 0u);
}

struct CloseCase {
  const char* name;
  // Put between the [Receiver] heading and the [Scan] section, so an empty text leaves [Receiver]
  // without keys.
  const char* receiver;  // the [Receiver] lines
  DWORD force;
  DWORD result;
  DWORD status;  // 0: the caller's value is kept
};
void PrintTo(const CloseCase& c, std::ostream* out) {
  *out << c.name;
}

class CloseLiveTest : public LiveReceiverTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseLiveTest, ReportsHowTheReceiverAnswered) {
  const CloseCase& c = GetParam();
  // Created first, as the stop sequence does, so that the signal cannot come before anyone holds
  // it.
  win::HANDLE closed = win::CreateEventA(nullptr, win::FALSE, win::FALSE, "PL_CloseEvent");
  // The event resets itself and starts unsignalled, so the wait below can only succeed on a signal
  // given after this point.
  ASSERT_NE(closed, nullptr);
  ASSERT_NE(Launch(std::string("[Receiver]\n") + c.receiver + "\n[Scan]\nAutoScan = 0\n"), 0u);
  // A marker that no case expects as a code: if it is still there after the call, the close did
  // not write a status.
  DWORD status = 0x12345678;
  EXPECT_EQ(RequestReceiverClose(c.force, &status), c.result);
  EXPECT_EQ(status, c.status == 0 ? 0x12345678 : c.status);
  if (c.result == 1) {
    // An accepted close shows itself twice: the named event is signalled and the process ends with
    // code 0.
    EXPECT_EQ(win::WaitForSingleObject(closed, 60000), win::WAIT_OBJECT_0);
    EXPECT_EQ(install_.WaitForExit(), 0u);
  } else {
    // Refused: the receiver still answers.
    EXPECT_EQ(RequestReceiverClose(1, &status), 1u);
  }
  win::CloseHandle(closed);
}

// The refusal's status picks the result: 0x6000568b is declined for now, 0x6000568d for good, and
// the third value falls to the general refusal. A forced close succeeds even with five refusals
// still due.
INSTANTIATE_TEST_SUITE_P(
    Answers, CloseLiveTest,
    testing::Values(
        CloseCase{"Accepted", "", 0, 1, 0},
        CloseCase{"RefusedAnswered56CF", "RefuseCloseCount = 1\nRefuseCloseStatus = 0x6000568b", 0,
                  0, CLOSE_DECLINED_FOR_NOW},
        CloseCase{"RefusedAnswered56D0", "RefuseCloseCount = 1\nRefuseCloseStatus = 0x6000568d", 0,
                  0, CLOSE_DECLINED_FOR_GOOD},
        CloseCase{"RefusedOtherwise", "RefuseCloseCount = 1\nRefuseCloseStatus = 0x60005688", 0, 0,
                  CLOSE_REFUSED},
        CloseCase{"ForcedDespiteRefusals", "RefuseCloseCount = 5", 1, 1, 0}),
    [](const testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

// The receiver counts its refusals down: two calls fail and the third, made the same way, is
// accepted. With no RefuseCloseStatus set, a refusal reads as declined for now.
TEST_F(LiveReceiverTest, CloseRefusedUntilTheReceiverGivesIn) {
  ASSERT_NE(Launch("[Receiver]\nRefuseCloseCount = 2\n[Scan]\nAutoScan = 0\n"), 0u);
  DWORD status = 0;
  EXPECT_EQ(RequestReceiverClose(0, &status), 0u);
  EXPECT_EQ(RequestReceiverClose(0, &status), 0u);
  EXPECT_EQ(status, CLOSE_DECLINED_FOR_NOW);
  EXPECT_EQ(RequestReceiverClose(0, &status), 1u);
  EXPECT_EQ(install_.WaitForExit(), 0u);
}

TEST_F(LiveReceiverTest, CloseOfNoReceiverIsNotReachable) {
  DWORD status = 0;
  EXPECT_EQ(RequestReceiverClose(0, &status), 0u);
  EXPECT_EQ(status, CLOSE_NOT_REACHABLE);
}

TEST_F(LiveReceiverTest, ScanReportsProgressAndWritesTheTable) {
  // The last channel of the scan, set before the receiver starts. Channels count from 0, so 40
  // gives the 41 progress reports expected below.
  lvtest::SetNumberItem("\\PLRE", "PLEndChannelScan", 40);
  ASSERT_NE(Launch(), 0u);
  lvtest::NotificationCollector notifications;
  ASSERT_TRUE(notifications.Registered());
  ASSERT_EQ(StartChannelScan(notifications.Handle()), 1u);
  EXPECT_EQ(StartChannelScan(notifications.Handle()), 0u) << "a second scan while one runs";
  // The list holds what arrived up to and including the awaited code, and is empty when that code
  // did not come.
  std::vector<lvtest::Notification> got = notifications.WaitFor(NOTIFY_SCAN_FINISHED);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().flags, SCAN_RESULT_FINISHED | SCAN_RESULT_NEW_TABLE_USED);
  // Takes off the final report, so that index i in the rest is also the channel number.
  got.pop_back();
  ASSERT_EQ(got.size(), 41u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].code, NOTIFY_SCAN_PROGRESS);
    EXPECT_EQ(got[i].progress.channel, i);
    // The default plan has broadcasters on channels 5 and 33; a channel counts once it is passed.
    const unsigned last = i <= 5 ? LVOX_NO_COMPATIBLE_CHANNEL : (i <= 33 ? 5 : 33);
    // Channels 0 to 5 report none yet, 6 to 33 report 5, and 34 to 40 report 33.
    EXPECT_EQ(got[i].progress.last_compatible, last) << i;
    if (i > 0) {
      // The estimate may stand still from one channel to the next but must not grow.
      EXPECT_LE(got[i].progress.seconds_left, got[i - 1].progress.seconds_left);
    }
  }
  unsigned long count = 0;
  BroadcasterEntry* table = ReadBroadcasterTable(&count, install_.Dir());
  // Stops the test here on a wrong count, since the lines below index two entries.
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(table[0].acronym, "LVXA");
  EXPECT_EQ(table[0].channel, 5);
  EXPECT_EQ(table[0].broadcasterId, 100);
  EXPECT_STREQ(table[1].acronym, "LVXB");
  EXPECT_EQ(table[1].channel, 33);
  EXPECT_EQ(table[1].broadcasterId, 200);
  // The table belongs to the caller once read and goes back through the library's own function.
  FreeBroadcasterTable(table);
}

// A scan that finds nothing, with or without an earlier table. The flags join how the scan ended
// with what became of the table.
struct VerdictCase {
  const char* name;
  const char* settings;
  bool table_before;
  std::uint32_t flags;
};
void PrintTo(const VerdictCase& c, std::ostream* out) {
  *out << c.name;
}

class ScanVerdictLiveTest : public LiveReceiverTest,
                            public testing::WithParamInterface<VerdictCase> {};

TEST_P(ScanVerdictLiveTest, FinishedScanCarriesItsVerdict) {
  const VerdictCase& c = GetParam();
  // Twenty channels would still take in the broadcaster on channel 5 of the default plan, so each
  // case needs its own settings to find nothing.
  lvtest::SetNumberItem("\\PLRE", "PLEndChannelScan", 20);
  if (c.table_before) {
    // The directory has to exist before the entry is appended; the table is in place before the
    // receiver starts.
    std::filesystem::create_directories(install_.Dir() + "/CONFIG");
    ASSERT_TRUE(AppendBroadcasterEntry("OLD", 9, 1, install_.Dir()));
  }
  // The quiet settings end inside [Scan], so an appended FailAtChannel belongs to that section. It
  // stops the scan at channel 3, before the first broadcaster on 5, while a bare [Channels] leaves
  // a plan without any.
  ASSERT_NE(Launch(std::string(kQuietReceiver) + c.settings), 0u);
  lvtest::NotificationCollector notifications;
  ASSERT_TRUE(notifications.Registered());
  ASSERT_EQ(StartChannelScan(notifications.Handle()), 1u);
  std::vector<lvtest::Notification> got = notifications.WaitFor(NOTIFY_SCAN_FINISHED);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().flags, c.flags);
  if (c.table_before) {
    unsigned long count = 0;
    BroadcasterEntry* table = ReadBroadcasterTable(&count, install_.Dir());
    // Still the one old entry: an unsuccessful scan neither empties the table nor adds to it.
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(table[0].acronym, "OLD");
    FreeBroadcasterTable(table);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, ScanVerdictLiveTest,
    testing::Values(VerdictCase{"NothingFoundTableKept", "[Channels]\n", true,
                                SCAN_RESULT_FINISHED | SCAN_RESULT_PREVIOUS_TABLE_KEPT},
                    VerdictCase{"NothingFoundNoTable", "[Channels]\n", false,
                                SCAN_RESULT_FINISHED | SCAN_RESULT_NO_COMPATIBLE_BROADCASTER},
                    VerdictCase{"PrematureTableKept", "FailAtChannel = 3\n", true,
                                SCAN_RESULT_PREMATURE | SCAN_RESULT_PREVIOUS_TABLE_KEPT},
                    VerdictCase{"PrematureNoTable", "FailAtChannel = 3\n", false,
                                SCAN_RESULT_PREMATURE | SCAN_RESULT_NO_COMPATIBLE_BROADCASTER}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return info.param.name; });

TEST_F(LiveReceiverTest, StoppedScanEndsAsAborted) {
  // One second of real time per channel: the scan is still running when the stop comes.
  ASSERT_NE(Launch("[Scan]\nAutoScan = 0\nChannelMs = 20000\n"), 0u);
  lvtest::NotificationCollector notifications;
  ASSERT_TRUE(notifications.Registered());
  EXPECT_EQ(StopChannelScan(notifications.Handle()), 0u) << "no scan runs yet";
  ASSERT_EQ(StartChannelScan(notifications.Handle()), 1u);
  // The first progress report proves that the scan is under way, so the stop cannot arrive too
  // early and be refused like the one above.
  ASSERT_FALSE(notifications.WaitFor(NOTIFY_SCAN_PROGRESS).empty());
  ASSERT_EQ(StopChannelScan(notifications.Handle()), 1u);
  std::vector<lvtest::Notification> got = notifications.WaitFor(NOTIFY_SCAN_FINISHED);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().flags, SCAN_RESULT_ABORTED | SCAN_RESULT_NO_COMPATIBLE_BROADCASTER);
  // An aborted scan leaves no table file behind.
  EXPECT_FALSE(std::filesystem::exists(install_.Dir() + "/CONFIG/brdcstr.cfg"));
}

TEST_F(LiveReceiverTest, ScanRefusedByTheReceiver) {
  ASSERT_NE(Launch("[Scan]\nAutoScan = 0\nRefuseStart = 1\n"), 0u);
  lvtest::NotificationCollector notifications;
  ASSERT_TRUE(notifications.Registered());
  EXPECT_EQ(StartChannelScan(notifications.Handle()), 0u);
}

TEST_F(LiveReceiverTest, ScanWithAHandleTheLibraryRefusesIsNotSent) {
  ASSERT_NE(Launch(), 0u);
  lvtest::NotificationCollector notifications;
  ASSERT_TRUE(notifications.Registered());
  // Kept in a variable because the test goes on using the handle after its registration has ended.
  const LVOX_HANDLE handle = notifications.Handle();
  std::uint32_t status = 0;
  ASSERT_NE(TheReceiverLibrary().DRUnregister(handle, &status), 0);
  EXPECT_EQ(StartChannelScan(handle), 0u);
  EXPECT_EQ(StartChannelScan(nullptr), 0u);
  // Nothing was started: a valid registration can still start the one scan.
  lvtest::NotificationCollector again;
  // Had either refused call reached the receiver, a scan would be running and this start would
  // return 0.
  EXPECT_EQ(StartChannelScan(again.Handle()), 1u);
}

// Starts with a minimum of 0, so that the disk reports come from the change made here and not from
// the start.
TEST_F(LiveReceiverTest, DiskMinimumAboveTheFreeSpaceWarnsAndResumes) {
  ASSERT_NE(Launch("[Scan]\nAutoScan = 0\n[Disk]\nMinDiskSpaceMB = 0\n"), 0u);
  lvtest::NotificationCollector notifications;
  ASSERT_TRUE(notifications.Registered());
  const lvtest::VolumeMiB volume = lvtest::VolumeSizes(install_.Dir());
  // Capped at the volume's size, since a larger minimum would be cut to it. With 500 free of 10000
  // this gives 600; with 950 free of 1000 it gives 1000.
  const DWORD above_free = std::min(volume.free + 100, volume.total);
  ASSERT_GT(above_free, volume.free);
  ASSERT_EQ(SetMinFreeDiskSpace(above_free), 1u);
  // The command has two effects, checked separately: the stored item here, and the value the
  // receiver itself reports below.
  EXPECT_EQ(lvtest::MinDiskSpaceItem(), above_free);
  std::uint32_t reported = 0;
  EXPECT_NE(TheReceiverLibrary().DRGetMinFreeDiskSpace(notifications.Handle(), &reported), 0);
  EXPECT_EQ(reported, above_free);

  std::vector<std::uint32_t> codes;
  for (const auto& n : notifications.WaitFor(NOTIFY_DISK_MINIMUM_REACHED)) codes.push_back(n.code);
  // Going past the minimum in one step still brings both earlier warnings, in falling order.
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{NOTIFY_DISK_2MB_LEFT, NOTIFY_DISK_1MB_LEFT,
                                               NOTIFY_DISK_MINIMUM_REACHED}));
  ASSERT_EQ(SetMinFreeDiskSpace(0), 1u);
  codes.clear();
  for (const auto& n : notifications.WaitFor(NOTIFY_DISK_RESUMED)) codes.push_back(n.code);
  // Only what came after the previous wait is returned, so the resumption stands alone.
  EXPECT_EQ(codes, std::vector<std::uint32_t>{NOTIFY_DISK_RESUMED});
}

TEST_F(LiveReceiverTest, MinDiskSpaceBeyondTheDiskIsTheDisksSize) {
  ASSERT_NE(Launch(), 0u);
  lvtest::NotificationCollector notifications;
  // The largest 32-bit value is accepted, but the disk's size is what gets stored and reported.
  ASSERT_EQ(SetMinFreeDiskSpace(0xFFFFFFFF), 1u);
  const DWORD total = lvtest::VolumeSizes(install_.Dir()).total;
  EXPECT_EQ(lvtest::MinDiskSpaceItem(), total);
  std::uint32_t reported = 0;
  EXPECT_NE(TheReceiverLibrary().DRGetMinFreeDiskSpace(notifications.Handle(), &reported), 0);
  EXPECT_EQ(reported, total);
}

TEST_F(LiveReceiverTest, CountersGrowWhileTheReceiverReceives) {
  ASSERT_NE(Launch("[Scan]\nAutoScan = 0\n[Counters]\nFilesLostPerUpdate = 2\n"), 0u);
  lvtest::NotificationCollector notifications;
  const ReceiverLibrary& library = TheReceiverLibrary();
  std::uint32_t received = 0, lost = 0, bytes = 0;
  float ber = 0;
  // A hang guard, not a measure: the counters grow every 50 ms of real time here.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls until three files have come. Running out of time only leaves the loop; the assertion
  // after it makes that a failure.
  do {
    ASSERT_NE(library.DRGlobalStatusGetNoFileRcvd(notifications.Handle(), &received), 0);
    if (received >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < give_up);
  ASSERT_GE(received, 3u);
  ASSERT_NE(library.DRGlobalStatusGetNoFileLost(notifications.Handle(), &lost), 0);
  ASSERT_NE(library.DRGlobalStatusGetNoStreamByteRcvd(notifications.Handle(), &bytes), 0);
  ASSERT_NE(library.DRGlobalStatusGetBER(notifications.Handle(), &ber), 0);
  // Lower bounds, because the counters go on growing between the calls: two updates of 2 lost
  // files make 4.
  EXPECT_GE(lost, 2 * 2u);
  EXPECT_GE(bytes, 40300u * 2);
  // 40300 is 100 times 403, so the total must be a whole multiple of 403 whenever it is read.
  EXPECT_EQ(bytes % 403, 0u);
  EXPECT_FLOAT_EQ(ber, 0.00025f);
}

TEST_F(LiveReceiverTest, AfterTheReceiverDiedTheLibraryAndTheCommandsSaySo) {
  ASSERT_NE(Launch(), 0u);
  lvtest::NotificationCollector notifications;
  ASSERT_TRUE(notifications.Registered());
  const ReceiverLibrary& library = TheReceiverLibrary();
  std::uint32_t value = 0xABCD;
  // Succeeds while the receiver lives, which ties the failures below to its death and not to the
  // handle.
  ASSERT_NE(library.DRGlobalStatusGetNoFileRcvd(notifications.Handle(), &value), 0);
  install_.Kill();

  // Marked again because the successful call overwrote it.
  value = 0xABCD;
  EXPECT_EQ(library.DRGlobalStatusGetNoFileRcvd(notifications.Handle(), &value), 0);
  EXPECT_EQ(library.DRGlobalStatusGetNoFileLost(notifications.Handle(), &value), 0);
  EXPECT_EQ(library.DRGlobalStatusGetNoStreamByteRcvd(notifications.Handle(), &value), 0);
  EXPECT_EQ(library.DRGetMinFreeDiskSpace(notifications.Handle(), &value), 0);
  // One check covers the four calls above: each shares this variable, and none may write to it on
  // failure.
  EXPECT_EQ(value, 0xABCDu);
  float ber = -1;
  EXPECT_EQ(library.DRGlobalStatusGetBER(notifications.Handle(), &ber), 0);
  // The registration itself is ours and still valid; the commands find nobody to send to.
  EXPECT_NE(library.ValidateHDR(notifications.Handle()), 0);
  EXPECT_EQ(StartChannelScan(notifications.Handle()), 0u);
  DWORD status = 0;
  EXPECT_EQ(RequestReceiverClose(0, &status), 0u);
  EXPECT_EQ(status, CLOSE_NOT_REACHABLE);
  EXPECT_EQ(SetMinFreeDiskSpace(15), 1u) << "stored, with nobody to send it to";
  EXPECT_EQ(lvtest::MinDiskSpaceItem(), 15u);
  // A new receiver serves the old registration again.
  ASSERT_NE(Launch(), 0u);
  // The handle was registered before the first receiver died and is used here without registering
  // again.
  EXPECT_EQ(StartChannelScan(notifications.Handle()), 1u);
}

}  // namespace
