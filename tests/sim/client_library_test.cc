// The client library against the real receiver: handles, notifications, counters, and what is
// left when the receiver has gone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "command/plm_client.h"
#include "platform/clock.h"
#include "receiver/library/lvox_rcvr.h"
#include "shared/ipc/global_status.h"
#include "sim/common/receiver_channels.h"
#include "tests/sim/receiver_process.h"
#include "tests/sim/small_disk.h"
#include "tests/support/test_support.h"

namespace lvtest {
namespace {

using LONG = win::LONG;
constexpr LONG kPlmOk = static_cast<LONG>(PLM_OK);

// Each test starts the receiver itself, with settings of its own, so a test may also run without
// one. Destroying receiver_ kills a receiver that is still up.
class StandInClientLibraryTest : public testing::Test {
 protected:
  // With this item a scan covers channels 0 to 9, so it reports ten progress notifications and one
  // end: the 11 that the tests expect. It is set before the receiver starts.
  void SetUp() override { SetReceiverNumberItem("PLEndChannelScan", 9); }

  void StartReceiver(const std::string& settings) {
    receiver_.WriteSettings(settings);
    ASSERT_TRUE(receiver_.Start());
    ASSERT_TRUE(receiver_.WaitUntilListening());
  }

  ReceiverProcess receiver_;
};

// The fixture has only laid out the installation; nothing is started, so DRRegister must return
// null and give the reason through the status.
TEST_F(StandInClientLibraryTest, RegisteringNeedsARunningReceiver) {
  std::uint32_t status = 0;
  EXPECT_EQ(DRRegister(8992, &status), nullptr);
  EXPECT_EQ(status, LVOX_STATUS_RECEIVER_NOT_RUNNING);
}

TEST_F(StandInClientLibraryTest, OnlyLiveHandlesOfThisProcessAreValid) {
  StartReceiver("[Scan]\nAutoScan = 0\n");
  std::uint32_t status = 1;
  LVOX_HANDLE handle = DRRegister(8992, &status);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(status, LVOX_STATUS_OK);
  EXPECT_NE(ValidateHDR(handle), 0);
  EXPECT_EQ(ValidateHDR(nullptr), 0);
  LVOX_HANDLE forged = reinterpret_cast<LVOX_HANDLE>(reinterpret_cast<std::uintptr_t>(handle) + 1);
  EXPECT_EQ(ValidateHDR(forged), 0);
  std::uint32_t count = 0;
  EXPECT_EQ(DRGlobalStatusGetNoFileRcvd(forged, &count), 0);
  EXPECT_EQ(DRGlobalNotification(forged, 1, nullptr), 0);

  EXPECT_NE(DRUnregister(handle, &status), 0);
  EXPECT_EQ(ValidateHDR(handle), 0);
  EXPECT_EQ(DRUnregister(handle, &status), 0);
  EXPECT_EQ(status, LVOX_STATUS_INVALID_HANDLE);
  EXPECT_EQ(DRGlobalStatusGetNoFileRcvd(handle, &count), 0);

  // A new registration never takes the value of an old one.
  LVOX_HANDLE next = DRRegister(8992, nullptr);
  ASSERT_NE(next, nullptr);
  // With a reused value, a stale copy of the old handle would pass ValidateHDR and act on the new
  // registration.
  EXPECT_NE(next, handle);
  EXPECT_EQ(ValidateHDR(handle), 0);
  EXPECT_NE(DRUnregister(next, nullptr), 0);
}

TEST_F(StandInClientLibraryTest, EveryRegistrationHearsEveryNotificationUntilItUnregisters) {
  StartReceiver("[Scan]\nChannelMs = 1\nAutoScan = 0\n");
  NotificationLog first;
  NotificationLog second;
  ASSERT_TRUE(first.Valid());
  ASSERT_TRUE(second.Valid());
  CPLMClient client;
  ASSERT_EQ(client.StartScan(), kPlmOk);
  // The order of these two waits does not matter: each log has a queue of its own, where
  // notifications stay until they are taken.
  EXPECT_EQ(second.WaitFor(NOTIFY_SCAN_FINISHED).size(), 11u);
  EXPECT_EQ(first.WaitFor(NOTIFY_SCAN_FINISHED).size(), 11u);

  // Once DRUnregister has returned, its callback does not run again.
  first.Unregister();
  // Count() is the total since the log was made; taking notifications out with WaitFor does not
  // lower it.
  const std::size_t heard = first.Count();
  ASSERT_EQ(client.StartScan(), kPlmOk);
  EXPECT_EQ(second.WaitFor(NOTIFY_SCAN_FINISHED).size(), 11u);
  EXPECT_EQ(first.Count(), heard);
}

// The callback gets only a code and data, so what it needs and what it finds out go through
// globals. They are atomic because it runs on a thread other than the test's, which sleeps in
// WaitFor. The result starts at -1, so a callback that never ran is not mistaken for a refused
// DRUnregister.
std::atomic<LVOX_HANDLE> g_self_handle{nullptr};
std::atomic<int> g_self_calls{0};
std::atomic<int> g_self_unregister_result{-1};

// Drops the registration whose notification is being delivered. A DRUnregister that waited here
// for running callbacks to end would wait for itself.
std::uint32_t UnregisterFromCallback(std::uint32_t, void*) {
  ++g_self_calls;
  g_self_unregister_result = DRUnregister(g_self_handle.load(), nullptr);
  return 1;
}

TEST_F(StandInClientLibraryTest, ACallbackMayDropItsOwnRegistration) {
  StartReceiver("[Scan]\nChannelMs = 1\nAutoScan = 0\n");
  // Stays registered to the end, so it tells when the scan is over; the registration under test
  // hears nothing after its first notification.
  NotificationLog witness;
  ASSERT_TRUE(witness.Valid());
  LVOX_HANDLE handle = DRRegister(8992, nullptr);
  ASSERT_NE(handle, nullptr);
  // Stored before the callback is installed, since the callback reads it on its first run.
  g_self_handle = handle;
  ASSERT_NE(DRGlobalNotification(handle, 1, UnregisterFromCallback), 0);
  CPLMClient client;
  ASSERT_EQ(client.StartScan(), kPlmOk);
  EXPECT_EQ(witness.WaitFor(NOTIFY_SCAN_FINISHED).size(), 11u);
  EXPECT_EQ(g_self_calls, 1);  // the first notification ended it
  EXPECT_EQ(g_self_unregister_result, 1);
  EXPECT_EQ(ValidateHDR(handle), 0);
}

TEST_F(StandInClientLibraryTest, CountersGrowAtTheirSettingsRatesAndTheMinimumIsTheReceivers) {
  SetReceiverNumberItem("PLMinDiskSpace", 1);
  StartReceiver(
      "[Scan]\nAutoScan = 0\n"
      "[Counters]\nUpdateMs = 5\nStreamBytesPerUpdate = 4040\nFilesReceivedPerUpdate = 3\n"
      "FilesLostPerUpdate = 2\nBitErrorRate = 0.00025\n");
  LVOX_HANDLE handle = DRRegister(8992, nullptr);
  ASSERT_NE(handle, nullptr);
  std::uint32_t received = 0, lost = 0, bytes = 0;
  float ber = 0;
  // Wait (with a guard) until the counters have grown a few times.
  for (int looks = 0; looks < 3000 && received < 30; ++looks) {
    // Each update adds 3, so the loop ends after at least ten updates, or after 3000 looks with 10
    // ms between them.
    ASSERT_NE(DRGlobalStatusGetNoFileRcvd(handle, &received), 0);
    win::Sleep(10);
  }
  EXPECT_GE(received, 30u);
  EXPECT_EQ(received % 3, 0u);
  ASSERT_NE(DRGlobalStatusGetNoFileLost(handle, &lost), 0);
  EXPECT_EQ(lost % 2, 0u);
  // With 30 files received there were 10 updates, so at least 10 * 2 = 20 are lost by now.
  EXPECT_GE(lost, received / 3 * 2);  // read later, so at least as many updates
  ASSERT_NE(DRGlobalStatusGetNoStreamByteRcvd(handle, &bytes), 0);
  // An update of 4040 bytes holds 10 units of 403, which is 4030; the 10 bytes left over are not
  // carried into the next update.
  EXPECT_EQ(bytes % 4030, 0u);  // whole units of 403 bytes: 10 per update
  EXPECT_GE(bytes, received / 3 * 4030);
  ASSERT_NE(DRGlobalStatusGetBER(handle, &ber), 0);
  EXPECT_FLOAT_EQ(ber, 0.00025f);

  std::uint32_t megabytes = 0;
  ASSERT_NE(DRGetMinFreeDiskSpace(handle, &megabytes), 0);
  EXPECT_EQ(megabytes, 1u);  // from PLMinDiskSpace
  {
    CPLMClient client;
    EXPECT_EQ(client.SetMinDiskSpace(77), kPlmOk);
    // A negative minimum is refused, and the 77 read back below shows that the refusal left the
    // earlier value in place.
    EXPECT_NE(client.SetMinDiskSpace(-1), kPlmOk);
  }
  ASSERT_NE(DRGetMinFreeDiskSpace(handle, &megabytes), 0);
  EXPECT_EQ(megabytes, 77u);
  EXPECT_NE(DRUnregister(handle, nullptr), 0);
}

TEST_F(StandInClientLibraryTest, AfterTheReceiverDiedTheLibraryFailsCleanly) {
  StartReceiver("[Scan]\nAutoScan = 0\n[Counters]\nUpdateMs = 5\n");
  NotificationLog log;
  ASSERT_TRUE(log.Valid());
  std::uint32_t count = 0;
  float ber = 0;
  ASSERT_NE(DRGlobalStatusGetNoFileRcvd(log.Handle(), &count), 0);
  receiver_.Kill();

  // A marker: failed calls must leave their output alone, so 12345 is still there after them.
  count = 12345;
  EXPECT_EQ(DRGlobalStatusGetNoFileRcvd(log.Handle(), &count), 0);
  EXPECT_EQ(DRGlobalStatusGetNoFileLost(log.Handle(), &count), 0);
  EXPECT_EQ(DRGlobalStatusGetNoStreamByteRcvd(log.Handle(), &count), 0);
  EXPECT_EQ(DRGlobalStatusGetBER(log.Handle(), &ber), 0);
  EXPECT_EQ(DRGetMinFreeDiskSpace(log.Handle(), &count), 0);
  EXPECT_EQ(count, 12345u);
  EXPECT_NE(ValidateHDR(log.Handle()), 0);  // the registration itself is still this process's
  std::uint32_t status = 0;
  EXPECT_EQ(DRRegister(8992, &status), nullptr);
  EXPECT_EQ(status, LVOX_STATUS_RECEIVER_NOT_RUNNING);
  LVOX_HANDLE handle = log.Handle();
  log.Unregister();  // returns: the thread does not wait for a receiver that is gone
  EXPECT_EQ(ValidateHDR(handle), 0);
}

TEST_F(StandInClientLibraryTest, ARegistrationOutlivesARestartOfTheReceiver) {
  StartReceiver("[Scan]\nChannelMs = 1\nAutoScan = 0\n");
  NotificationLog log;
  ASSERT_TRUE(log.Valid());
  {
    CPLMClient client;
    ASSERT_EQ(client.RequestClose(1), kPlmOk);
  }
  // The first receiver must be gone before the next starts: a second one beside it would give way
  // and exit.
  ASSERT_EQ(receiver_.WaitForExit(), 0u);
  ReceiverProcess next(ScratchDir() + "/install2");
  next.WriteSettings("[Scan]\nChannelMs = 1\nAutoScan = 0\n");
  ASSERT_TRUE(next.Start());
  ASSERT_TRUE(next.WaitUntilListening());
  CPLMClient client;
  ASSERT_EQ(client.StartScan(), kPlmOk);
  // The log registered with the first receiver and does not register again. Exactly 11 also means
  // that the close and the restart put no notification in front of the scan's.
  EXPECT_EQ(log.WaitFor(NOTIFY_SCAN_FINISHED).size(), 11u);
}

// A registration keeps the receiver's global status open between reads; the receiver after a
// restart must still count from zero, not from the totals of the one before.
TEST_F(StandInClientLibraryTest, TheCountersOfAReceiverEndWithIt) {
  StartReceiver("[Scan]\nAutoScan = 0\n[Counters]\nUpdateMs = 5\nFilesReceivedPerUpdate = 3\n");
  NotificationLog log;
  ASSERT_TRUE(log.Valid());
  std::uint32_t received = 0;
  ASSERT_TRUE(Eventually(
      [&] { return DRGlobalStatusGetNoFileRcvd(log.Handle(), &received) != 0 && received > 0; }));
  {
    CPLMClient client;
    ASSERT_EQ(client.RequestClose(1), kPlmOk);
  }
  ASSERT_EQ(receiver_.WaitForExit(), 0u);
  // Nothing is read meanwhile: the registration lets go of the channel as the receiver ends.
  EXPECT_TRUE(Eventually([] {
    unsigned long status = 0;
    CPLGlobalStatus global(&status, 0, lvsim::kGlobalStatusName, lvsim::kLockTimeoutMs);
    return status != GLOBAL_STATUS_NO_ERROR;
  }));

  ReceiverProcess next(ScratchDir() + "/install2");
  next.WriteSettings("[Scan]\nAutoScan = 0\n[Counters]\nUpdateMs = 600000\n");
  ASSERT_TRUE(next.Start());
  ASSERT_TRUE(next.WaitUntilListening());
  received = 12345;
  ASSERT_NE(DRGlobalStatusGetNoFileRcvd(log.Handle(), &received), 0);
  EXPECT_EQ(received, 0u);
  // A registration made with this receiver reads it through its own channel.
  LVOX_HANDLE handle = DRRegister(8992, nullptr);
  ASSERT_NE(handle, nullptr);
  received = 12345;
  ASSERT_NE(DRGlobalStatusGetNoFileRcvd(handle, &received), 0);
  EXPECT_EQ(received, 0u);
  EXPECT_NE(DRUnregister(handle, nullptr), 0);
}

// The disk guard on a file system made for the test.
class StandInSmallDiskTest : public StandInClientLibraryTest {
 protected:
  void SetUp() override {
    StandInClientLibraryTest::SetUp();
    if (!disk_.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights)";
    mount_ = disk_.Path();
  }
  void LeaveFree(std::uint64_t free_kib) { disk_.LeaveFree(free_kib); }

  SmallDisk disk_;
  std::string mount_;
};

// A tmpfs mount is Linux's.
TEST_F(StandInSmallDiskTest, LV_LINUX_ONLY(EachMarkIsReportedOncePerCrossingAndReceptionResumes)) {
  SetReceiverNumberItem("PLMinDiskSpace", 2);  // marks at 4, 3 and 2 MiB free
  ReceiverProcess receiver(mount_);
  receiver.WriteSettings("[Scan]\nAutoScan = 0\n[Disk]\nPollMs = 5\n");
  ASSERT_TRUE(receiver.Start());
  ASSERT_TRUE(receiver.WaitUntilListening());
  NotificationLog log;
  ASSERT_TRUE(log.Valid());

  LeaveFree(3584);  // 3.5 MiB
  EXPECT_EQ(Codes(log.WaitFor(NOTIFY_DISK_2MB_LEFT)),
            std::vector<std::uint32_t>{NOTIFY_DISK_2MB_LEFT});
  LeaveFree(2560);
  EXPECT_EQ(Codes(log.WaitFor(NOTIFY_DISK_1MB_LEFT)),
            std::vector<std::uint32_t>{NOTIFY_DISK_1MB_LEFT});
  LeaveFree(1024);
  EXPECT_EQ(Codes(log.WaitFor(NOTIFY_DISK_MINIMUM_REACHED)),
            std::vector<std::uint32_t>{NOTIFY_DISK_MINIMUM_REACHED});
  LeaveFree(6144);
  EXPECT_EQ(Codes(log.WaitFor(NOTIFY_DISK_RESUMED)),
            std::vector<std::uint32_t>{NOTIFY_DISK_RESUMED});
  // From above every mark to below all of them at once: each mark still comes, in order.
  LeaveFree(512);
  EXPECT_EQ(Codes(log.WaitFor(NOTIFY_DISK_MINIMUM_REACHED)),
            (std::vector<std::uint32_t>{NOTIFY_DISK_2MB_LEFT, NOTIFY_DISK_1MB_LEFT,
                                        NOTIFY_DISK_MINIMUM_REACHED}));
  // A lower minimum takes effect at once.
  {
    CPLMClient client;
    ASSERT_EQ(client.SetMinDiskSpace(0), kPlmOk);
  }
  EXPECT_EQ(Codes(log.WaitFor(NOTIFY_DISK_RESUMED)),
            std::vector<std::uint32_t>{NOTIFY_DISK_RESUMED});
  {
    CPLMClient client;
    ASSERT_EQ(client.RequestClose(1), kPlmOk);
  }
  EXPECT_EQ(receiver.WaitForExit(), 0u);
}

}  // namespace
}  // namespace lvtest
