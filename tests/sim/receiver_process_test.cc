// The real LvoxRcvr.exe, driven through its command interface and its client library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "command/plm_client.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/process/process.h"
#include "shared/ipc/shared_mem_object.h"
#include "sim/common/receiver_channels.h"
#include "sim/receiver/notification_sender.h"
#include "tests/sim/receiver_process.h"
#include "tests/support/test_support.h"

namespace lvtest {
namespace {

using LONG = win::LONG;

constexpr LONG kPlmOk = static_cast<LONG>(PLM_OK);

// Quick scans by default: no automatic scan, a short channel plan.
constexpr const char* kQuickScan =
    "[Scan]\nChannelMs = 2\nAutoScan = 0\n"
    "[Channels]\n3 = LVXA 100 40\n7 = LVXB 200 90\n";

// Tests that expect the receiver to end before it listens call receiver_.Start() themselves,
// because StartReceiver insists on one that listens.
class StandInReceiverTest : public testing::Test {
 protected:
  void SetUp() override { SetReceiverNumberItem("PLEndChannelScan", 9); }

  void StartReceiver(const std::string& settings) {
    receiver_.WriteSettings(settings);
    ASSERT_TRUE(receiver_.Start());
    ASSERT_TRUE(receiver_.WaitUntilListening());
  }

  // A scan's notifications up to its end, checked for the progress every scan must report.
  std::vector<Notification> ScanToTheEnd(NotificationLog& log) {
    std::vector<Notification> scan = log.WaitFor(NOTIFY_SCAN_FINISHED);
    EXPECT_FALSE(scan.empty()) << "no end of scan";
    return scan;
  }

  ReceiverProcess receiver_;
};

TEST_F(StandInReceiverTest, AReceiverThatExitsBeforeItsManagerListensEndsWithItsCode) {
  receiver_.WriteSettings("[Receiver]\nExitBeforeListening = 7\n");
  ASSERT_TRUE(receiver_.Start());
  // Comes back as soon as the process has ended, so the exit code 7 from the settings can be read
  // straight after.
  EXPECT_FALSE(receiver_.WaitUntilListening());
  EXPECT_EQ(receiver_.WaitForExit(), 7u);
}

TEST_F(StandInReceiverTest, ABadSettingsFileStopsTheReceiverBeforeItListens) {
  receiver_.WriteSettings("[Scan]\nChannelMs = fast\n");
  ASSERT_TRUE(receiver_.Start());
  EXPECT_FALSE(receiver_.WaitUntilListening());
  EXPECT_EQ(receiver_.WaitForExit(), 2u);
}

TEST_F(StandInReceiverTest, RefusedClosesAnswerTheChosenCodeThenAnOrderedCloseSignalsTheEvent) {
  StartReceiver("[Receiver]\nRefuseCloseCount = 2\nRefuseCloseStatus = 0x6000568d\n");
  // An auto-reset event, created unsignalled and before any close is asked for, so that the signal
  // is not missed. The receiver reaches it by its name.
  win::HANDLE closed = win::CreateEventA(nullptr, win::FALSE, win::FALSE, "PL_CloseEvent");
  ASSERT_NE(closed, nullptr);
  {
    CPLMClient client;
    ASSERT_EQ(client.GetLastStatus(), 0u);
    EXPECT_EQ(client.QueryReady(), 1);
    EXPECT_EQ(client.RequestClose(0), 0x600056d0);
    EXPECT_EQ(client.RequestClose(0), 0x600056d0);
    // A look without waiting: the two refusals must not have signalled the close. RefuseCloseCount
    // is 2, so the third request is the first to be accepted.
    EXPECT_EQ(win::WaitForSingleObject(closed, 0), win::WAIT_TIMEOUT);
    EXPECT_EQ(client.RequestClose(0), kPlmOk);
  }
  EXPECT_EQ(win::WaitForSingleObject(closed, 30000), win::WAIT_OBJECT_0);
  EXPECT_EQ(receiver_.WaitForExit(), 0u);
  win::CloseHandle(closed);
}

TEST_F(StandInReceiverTest, AnAcceptedCloseEndsARunningScanAsAbortedBeforeTheReceiverEnds) {
  // Ten minutes for one channel, so the scan still stands at its first when the close arrives.
  StartReceiver("[Scan]\nChannelMs = 600000\nAutoScan = 0\n");
  NotificationLog log;
  ASSERT_TRUE(log.Valid());
  {
    CPLMClient client;
    ASSERT_EQ(client.StartScan(), kPlmOk);
    ASSERT_FALSE(log.WaitFor(NOTIFY_SCAN_PROGRESS).empty());
    EXPECT_EQ(client.RequestClose(0), kPlmOk);
  }
  // One notification only: the first channel's progress was taken above, and the scan reaches no
  // other channel before it is aborted.
  std::vector<Notification> end = log.WaitFor(NOTIFY_SCAN_FINISHED);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end.back().Flags(), SCAN_RESULT_ABORTED | SCAN_RESULT_NO_COMPATIBLE_BROADCASTER);
  EXPECT_EQ(receiver_.WaitForExit(), 0u);
}

TEST_F(StandInReceiverTest, AForcedCloseEndsAReceiverThatRefusesNormalOnes) {
  StartReceiver("[Receiver]\nRefuseCloseCount = 100\n");
  {
    CPLMClient client;
    EXPECT_EQ(client.RequestClose(0), 0x600056cf);
    // The argument 1 makes the close a forced one, which goes through although 99 refusals are
    // left.
    EXPECT_EQ(client.RequestClose(1), kPlmOk);
  }
  EXPECT_EQ(receiver_.WaitForExit(), 0u);
}

TEST_F(StandInReceiverTest, ASecondReceiverGivesWayAndLeavesTheFirstServing) {
  StartReceiver(kQuickScan);
  ReceiverProcess second(ScratchDir() + "/second");
  second.WriteSettings(kQuickScan);
  ASSERT_TRUE(second.Start());
  // The wait is for the exit and not for the listening, because the first receiver answers at the
  // endpoint that WaitUntilListening asks.
  EXPECT_EQ(second.WaitForExit(), 3u);
  NotificationLog log;
  EXPECT_TRUE(log.Valid());  // the first one's status channels are still its own
  CPLMClient client;
  EXPECT_EQ(client.QueryReady(), 1);
}

// SIGTERM is a signal of POSIX's; Windows ends a console program with a control event instead.
TEST_F(StandInReceiverTest, LV_LINUX_ONLY(SigtermEndsTheReceiverInOrder)) {
  StartReceiver(kQuickScan);
  receiver_.Terminate();
  EXPECT_EQ(receiver_.WaitForExit(), 0u);
}

TEST_F(StandInReceiverTest, ANotReadyReceiverListensButAnswersZero) {
  // StartReceiver succeeds here: listening and being ready are separate states.
  StartReceiver("[Receiver]\nNotReady = 1\n");
  CPLMClient client;
  EXPECT_EQ(client.GetLastStatus(), 0u);
  EXPECT_EQ(client.QueryReady(), 0);
}

TEST_F(StandInReceiverTest, ACompleteScanReportsEveryChannelAndWritesTheTableBestFirst) {
  StartReceiver(kQuickScan);
  NotificationLog log;
  ASSERT_TRUE(log.Valid());
  {
    CPLMClient client;
    ASSERT_EQ(client.StartScan(), kPlmOk);
  }
  std::vector<Notification> scan = ScanToTheEnd(log);
  ASSERT_EQ(scan.size(), 11u);  // channels 0 to 9, then the end
  std::uint16_t seconds_before = 0xFFFF;
  for (std::uint16_t channel = 0; channel <= 9; ++channel) {
    ASSERT_EQ(scan[channel].code, NOTIFY_SCAN_PROGRESS);
    LVOX_SCAN_PROGRESS progress = scan[channel].Progress();
    EXPECT_EQ(progress.channel, channel);
    // The value lags behind the scan, since each progress leaves out its own channel. The plan has
    // broadcasters on 3 and 7: channels 0 to 3 report none, 4 to 7 report 3, and 8 and 9 report 7.
    const std::uint16_t last = channel > 7 ? 7 : channel > 3 ? 3 : LVOX_NO_COMPATIBLE_CHANNEL;
    EXPECT_EQ(progress.last_compatible, last) << "channel " << channel;
    EXPECT_LE(progress.seconds_left, seconds_before);
    seconds_before = progress.seconds_left;
  }
  EXPECT_EQ(scan.back().Flags(), SCAN_RESULT_FINISHED | SCAN_RESULT_NEW_TABLE_USED);
  EXPECT_EQ(receiver_.ReadFile("CONFIG/brdcstr.cfg"), "LVXB     7  200\r\nLVXA     3  100\r\n");
}

// Each scan reads the decoder's signal source again and scans with that source's plan.
TEST_F(StandInReceiverTest, EachScanUsesThePlanOfTheSignalSourceTheDecoderNamesThen) {
  StartReceiver(std::string(kQuickScan) + "[Channels 2]\n4 = SAT 900 60\n");
  NotificationLog log;
  ASSERT_TRUE(log.Valid());
  CPLMClient client;
  // The order matters: the first case needs icastdcd.ini to be absent, and later cases overwrite
  // the file but never remove it. Source 2 takes the plan under [Channels 2]; source 1, a missing
  // file and a value that is not a number all end with the plain [Channels] plan.
  const struct {
    const char* settings;  // icastdcd.ini; null: none
    const char* table;
  } scans[] = {
      {nullptr, "LVXB     7  200\r\nLVXA     3  100\r\n"},
      {"[Tuner]\r\nBand=UHF\r\n[ICASTDCD]\r\nDefaultSource=2\r\n", "SAT      4  900\r\n"},
      {"[ICASTDCD]\r\nDefaultSource=1\r\n", "LVXB     7  200\r\nLVXA     3  100\r\n"},
      {"[ICASTDCD]\r\nDefaultSource=two\r\n", "LVXB     7  200\r\nLVXA     3  100\r\n"},
  };
  for (const auto& scan : scans) {
    if (scan.settings != nullptr) receiver_.WriteFile("ICASTDCD.INI", scan.settings);
    // The same receiver runs through all cases, so a table that follows the file shows that it is
    // read at each scan.
    ASSERT_EQ(client.StartScan(), kPlmOk);
    ASSERT_FALSE(ScanToTheEnd(log).empty());
    EXPECT_EQ(receiver_.ReadFile("CONFIG/brdcstr.cfg"), scan.table)
        << (scan.settings != nullptr ? scan.settings : "no icastdcd.ini");
  }
}

// How a scan ends, and what it leaves behind.
struct ScanCase {
  const char* name;
  const char* settings;
  bool table_before;
  bool stop_after_first_progress;
  std::uint32_t flags;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
  *os << c.name;
}

class StandInScanVerdictTest : public StandInReceiverTest,
                               public testing::WithParamInterface<ScanCase> {};

TEST_P(StandInScanVerdictTest, TheEndOfTheScanCarriesTheFlagsThatFitWhatHappened) {
  const ScanCase& c = GetParam();
  const std::string previous = "OLD      1  1\r\n";
  // Spelled in another case than the CONFIG/brdcstr.cfg a scan writes; the flags expected below
  // show that the receiver finds it all the same.
  if (c.table_before) receiver_.WriteFile("config/BRDCSTR.CFG", previous);
  StartReceiver(c.settings);
  NotificationLog log;
  ASSERT_TRUE(log.Valid());
  CPLMClient client;
  ASSERT_EQ(client.StartScan(), kPlmOk);
  EXPECT_EQ(client.StartScan(), static_cast<LONG>(0x600056c5));  // one scan at a time
  if (c.stop_after_first_progress) {
    ASSERT_FALSE(log.WaitFor(NOTIFY_SCAN_PROGRESS).empty());
    EXPECT_EQ(client.StopScan(), kPlmOk);
  }
  std::vector<Notification> scan = ScanToTheEnd(log);
  ASSERT_FALSE(scan.empty());
  EXPECT_EQ(scan.back().Flags(), c.flags);
  if (c.table_before) {
    EXPECT_EQ(receiver_.ReadFile("config/BRDCSTR.CFG"), previous);
  } else {
    EXPECT_FALSE(receiver_.FileExists("CONFIG/brdcstr.cfg"));
  }
  EXPECT_NE(client.StopScan(), kPlmOk);  // nothing left to stop
}

// In the flags the low digit tells how the scan ended: 1 ran through, 2 stopped, 4 broke off at a
// channel. The high digit is 2 when an earlier table was there and 4 when none was. An empty
// [Channels] leaves nothing to find, 600000 ms per channel leave time for the stop, and channel 8
// lies inside a scan that ends at 9.
INSTANTIATE_TEST_SUITE_P(
    StandInEndings, StandInScanVerdictTest,
    testing::Values(
        ScanCase{"NothingFoundKeepsTheTable", "[Scan]\nChannelMs = 1\nAutoScan = 0\n[Channels]\n",
                 true, false, 0x21},
        ScanCase{"NothingFoundWithoutTable", "[Scan]\nChannelMs = 1\nAutoScan = 0\n[Channels]\n",
                 false, false, 0x41},
        ScanCase{"Stopped", "[Scan]\nChannelMs = 600000\nAutoScan = 0\n", true, true, 0x22},
        ScanCase{"StoppedWithoutTable", "[Scan]\nChannelMs = 600000\nAutoScan = 0\n", false, true,
                 0x42},
        ScanCase{"Premature", "[Scan]\nChannelMs = 1\nFailAtChannel = 8\nAutoScan = 0\n", true,
                 false, 0x24}),
    [](const testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

// Listens to the receiver's notifications through the queue protocol itself, from before the
// receiver runs: the only way to see a scan that starts together with the receiver.
class EarlySubscriber {
 public:
  // Builds the queue first and enters the record after it, so that the receiver does not find a
  // subscriber without a queue. Both carry the same process id and number and have to agree. A
  // missing table is reported as a failure and not written to.
  EarlySubscriber()
      : queue_(win::GetCurrentProcessId(), 0xE0), board_(lvsim::OpenSubscriberTable()) {
    record_ = {win::GetCurrentProcessId(), 0xE0, 1, 0};
    unsigned long position = 0;
    EXPECT_TRUE(board_ != nullptr && board_->AddItem(&record_, &position));
  }
  // The next notification; code 0 when none came in time.
  lvsim::NotificationElement Next() {
    lvsim::NotificationElement element{};
    // Looks, waits once for the data event, and looks again, so a notification already queued
    // comes back without any wait and the longest wait is 30000 ms.
    for (int tries = 0; tries < 2; ++tries) {
      unsigned long got = 0;
      queue_.Get(&element, 1, &got);
      if (got == 1) return element;
      win::WaitForSingleObject(queue_.DataEvent(), 30000);
    }
    return {};
  }

 private:
  lvsim::CNotificationQueue queue_;
  std::unique_ptr<CXSharedMemObject> board_;
  lvsim::SubscriberRecord record_;
};

TEST_F(StandInReceiverTest, WithoutATableTheReceiverScansByItself) {
  // Made before the receiver starts: with a delay of 0 the scan may be running before
  // StartReceiver returns, and DRRegister fails without a receiver, so a NotificationLog would
  // come too late.
  EarlySubscriber subscriber;
  StartReceiver("[Scan]\nChannelMs = 1\nAutoScanDelayMs = 0\n");
  lvsim::NotificationElement element = subscriber.Next();
  ASSERT_EQ(element.code, NOTIFY_SCAN_PROGRESS);
  while (element.code == NOTIFY_SCAN_PROGRESS) element = subscriber.Next();
  ASSERT_EQ(element.code, NOTIFY_SCAN_FINISHED);
  std::uint32_t flags = 0;
  std::memcpy(&flags, element.data, sizeof flags);
  // The low digit 1 is that of a scan that ran through, as in the cases above; the high digit is
  // neither 2 nor 4, because this scan wrote a table.
  EXPECT_EQ(flags, 0x11u);
  EXPECT_EQ(receiver_.ReadFile("CONFIG/brdcstr.cfg"), "LVXA     5  100\r\n");  // end channel 9
}

TEST_F(StandInReceiverTest, ALostSignalIsReported) {
  EarlySubscriber subscriber;
  // The automatic scan is off, so that no scan notification can come in front of the one expected
  // first.
  StartReceiver("[Receiver]\nSignalLost = 1\nSignalLostAfterMs = 0\n[Scan]\nAutoScan = 0\n");
  EXPECT_EQ(subscriber.Next().code, NOTIFY_NO_COMPATIBLE_BROADCASTER);
}

TEST_F(StandInReceiverTest, TheManagerAlsoListensOnLoopbackTcpWhenAPortIsSet) {
  // The process id spreads tests that run side by side over ports 20000 to 39999: id 123456 gives
  // 123456 % 20000 = 3456 and so port 23456.
  const unsigned port = 20000 + win::GetCurrentProcessId() % 20000;
  StartReceiver("[Receiver]\nTcpPort = " + std::to_string(port) + "\n[Scan]\nAutoScan = 0\n");
  win::RPC_CSTR text = nullptr;
  const std::string endpoint = std::to_string(port);
  ASSERT_EQ(
      win::RpcStringBindingComposeA(
          nullptr, reinterpret_cast<win::RPC_CSTR>(const_cast<char*>("ncacn_ip_tcp")),
          reinterpret_cast<win::RPC_CSTR>(const_cast<char*>("127.0.0.1")),
          reinterpret_cast<win::RPC_CSTR>(const_cast<char*>(endpoint.c_str())), nullptr, &text),
      win::RPC_S_OK);
  win::RPC_BINDING_HANDLE binding = nullptr;
  ASSERT_EQ(win::RpcBindingFromStringBindingA(text, &binding), win::RPC_S_OK);
  // StartReceiver waited only for the local endpoint; the TCP one must be up by then as well.
  EXPECT_EQ(win::RpcMgmtIsServerListening(binding), win::RPC_S_OK);
  win::RpcBindingFree(&binding);
  win::RpcStringFreeA(&text);
}

}  // namespace
}  // namespace lvtest
