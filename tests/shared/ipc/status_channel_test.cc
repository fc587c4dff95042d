// Status channels: table names, record sizes, field operations, and how data flows feed the
// global totals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/kernel/kernel_objects.h"
#include "shared/ipc/data_flow_status.h"
#include "shared/ipc/event_notification.h"
#include "shared/ipc/global_status.h"
#include "shared/ipc/service_status.h"
#include "shared/ipc/shared_mem_object.h"
#include "tests/shared/ipc/peer.h"

namespace {

using ipctest::Signal;

// Works for each kind of channel through the common base; without a buffer only the last error
// code is returned.
unsigned long Code(const CXErrorManager& object) {
  return object.GetErrorText(nullptr, 0);
}

// Another thread holds the lock of a table from construction to destruction.
class TableLockHolder {
 public:
  // The thread opens the table under its own object and takes the lock there. The constructor
  // returns only after the thread has signalled, so the table is locked as soon as the holder
  // exists.
  explicit TableLockHolder(const std::string& name)
      : locked_(name + ".locked"), release_(name + ".release"), thread_([this, name] {
          unsigned long status = 0;
          CXSharedMemObject table(name.c_str(), 50, &status);
          ASSERT_EQ(table.Lock(), 1);
          locked_.Set();
          release_.Wait();
          table.Unlock();
        }) {
    locked_.Wait();
  }
  ~TableLockHolder() {
    // The release must come before the join, since the thread waits for it while holding the lock.
    release_.Set();
    thread_.join();
  }

 private:
  // The events are declared before the thread because members are initialised in this order and
  // the thread uses both at once.
  Signal locked_;
  Signal release_;
  std::thread thread_;
};

TEST(ServiceStatusTest, TableIsNamedAfterTheIdentifierWithATrailingL) {
  unsigned long status = 0;
  CPLServiceStatus service(42, &status, 1, 50);
  ASSERT_EQ(status, SERVICE_STATUS_NO_ERROR);
  // Opening the table directly by its expected name shows that the channel is an ordinary item
  // table: 42 becomes "42l" at the end of the name, the item type is 1 and the item is one whole
  // record.
  CXSharedMemObject table("PELLORY_STATUS_FOR_SVCUID=42l", 50, &status);
  EXPECT_EQ(status, SMO_NO_ERROR);
  EXPECT_EQ(table.GetItemType(), 1u);
  EXPECT_EQ(table.GetItemSize(), sizeof(SServiceStatus));
}

TEST(ServiceStatusTest, WholeRecordNeedsItsExactSize) {
  unsigned long status = 0;
  CPLServiceStatus service(1, &status, 1, 50);
  ASSERT_EQ(status, SERVICE_STATUS_NO_ERROR);
  // Both records are zeroed first, so that the byte comparison at the end does not depend on
  // fields left unset.
  SServiceStatus record{};
  record.m_lFirstValue = 5;
  record.m_lCounter4 = -3;
  std::strcpy(record.m_szText, "busy");
  ASSERT_EQ(service.SetStatus(&record), 1);
  SServiceStatus out{};
  // SetStatus takes no size, but GetStatus does, and any size other than that of the record is
  // taken for another version of it.
  EXPECT_EQ(service.GetStatus(&out, 280), 0);
  EXPECT_EQ(Code(service), SERVICE_STATUS_WRONG_VERSION);
  ASSERT_EQ(service.GetStatus(&out, sizeof out), 1);
  EXPECT_EQ(std::memcmp(&out, &record, sizeof out), 0);
}

TEST(ServiceStatusTest, FieldOperationsChangeOnlyTheirField) {
  unsigned long status = 0;
  CPLServiceStatus service(2, &status, 1, 50);
  ASSERT_EQ(status, SERVICE_STATUS_NO_ERROR);
  ASSERT_EQ(service.SetFirstValue(11), 1);
  ASSERT_EQ(service.SetSecondValue(22), 1);
  ASSERT_EQ(service.SetCounter1(1), 1);
  // The counter goes from 1 to 5, while counter 2 below starts from the zero of a new record and
  // goes to -2.
  ASSERT_EQ(service.AddCounter1(4), 1);
  ASSERT_EQ(service.AddCounter2(-2), 1);
  ASSERT_EQ(service.SetCounter3(3), 1);
  // Counter 4 is brought to the largest 32-bit value, so that adding one more wraps it to the
  // smallest, 0x80000000.
  ASSERT_EQ(service.AddCounter4(0x7FFFFFFF), 1);
  ASSERT_EQ(service.AddCounter4(1), 1);  // 32-bit counters wrap
  SServiceStatus record{};
  ASSERT_EQ(service.GetStatus(&record, sizeof record), 1);
  EXPECT_EQ(record.m_lFirstValue, 11);
  EXPECT_EQ(record.m_lSecondValue, 22);
  EXPECT_EQ(record.m_lCounter1, 5);
  EXPECT_EQ(record.m_lCounter2, -2);
  EXPECT_EQ(record.m_lCounter3, 3);
  EXPECT_EQ(record.m_lCounter4, static_cast<win::LONG>(0x80000000u));
  long value = 0;
  ASSERT_EQ(service.GetCounter1(&value), 1);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(service.GetCounter2(nullptr), 0);
}

TEST(ServiceStatusTest, CreatingOverAnExistingTableFailsAndOpeningAMissingOneToo) {
  unsigned long status = 0;
  CPLServiceStatus first(5, &status, 1, 50);
  ASSERT_EQ(status, SERVICE_STATUS_NO_ERROR);
  // Creating a service table that exists is an error, unlike for the global status, which then
  // opens the table. The arguments 1 and 0 choose between creating and opening.
  CPLServiceStatus second(5, &status, 1, 50);
  EXPECT_EQ(status, SERVICE_STATUS_CREATE_FAILED);
  CPLServiceStatus opened(5, &status, 0, 50);
  EXPECT_EQ(status, SERVICE_STATUS_NO_ERROR);
  CPLServiceStatus missing(6, &status, 0, 50);
  EXPECT_EQ(status, SERVICE_STATUS_CONNECT_FAILED);
  // An object without a connection can still be called; its operations fail with a code of their
  // own.
  EXPECT_EQ(missing.SetFirstValue(1), 0);
  EXPECT_EQ(Code(missing), SERVICE_STATUS_COMMUNICATE_FAILED);
}

TEST(StatusTextTest, TextsAreCutToTheFieldAndToTheCallersBuffer) {
  unsigned long status = 0;
  CPLGlobalStatus global(&status, 1, "Texts", 50);
  CPLServiceStatus service(3, &status, 1, 50);
  // The text is longer than either field. The global one keeps 259 characters, and GetText cuts
  // once more to the caller's buffer, counting the null: four bytes give "xxx", one byte gives the
  // empty string, and zero bytes leave no room even for the null, so the call fails.
  const std::string long_text(300, 'x');
  ASSERT_EQ(global.SetText(long_text.c_str()), 1);
  ASSERT_EQ(service.SetText(long_text.c_str()), 1);
  char buffer[300];
  ASSERT_EQ(global.GetText(buffer, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), long_text.substr(0, 259));
  ASSERT_EQ(service.GetText(buffer, 4), 1);
  EXPECT_STREQ(buffer, "xxx");
  ASSERT_EQ(global.SetText("short"), 1);
  ASSERT_EQ(global.GetText(buffer, 1), 1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(global.GetText(buffer, 0), 0);
}

TEST(GlobalStatusTest, CreatingOverAnExistingTableOpensIt) {
  unsigned long status = 0;
  CPLGlobalStatus first(&status, 1, "Global", 50);
  ASSERT_EQ(status, GLOBAL_STATUS_NO_ERROR);
  // The total makes it visible that the second creation joins the existing table: a table set up
  // anew would show 0 instead of 5.
  ASSERT_EQ(first.AddFirstTotal(5), 1);
  CPLGlobalStatus second(&status, 1, "Global", 50);
  EXPECT_EQ(status, GLOBAL_STATUS_NO_ERROR);
  long total = 0;
  ASSERT_EQ(second.GetFirstTotal(&total), 1);
  EXPECT_EQ(total, 5);
  CPLGlobalStatus missing(&status, 0, "NoGlobal", 50);
  EXPECT_EQ(status, GLOBAL_STATUS_CONNECT_FAILED);
}

TEST(StatusChannelTest, TablesOfAnotherRecordSizeAreRefused) {
  unsigned long status = 0;
  // These tables carry the names that the channels look for but have items of 100 bytes. The
  // service table even has the right item type, 1, so only its size can give it away.
  CXSharedMemObject wrong_flow("DataFlowStatus_9", 50, 0, 1, 100, &status);
  CXSharedMemObject wrong_service("PELLORY_STATUS_FOR_SVCUID=9l", 50, 1, 1, 100, &status);
  CXSharedMemObject wrong_global("WrongGlobal", 50, 0, 1, 100, &status);
  CPLREDataFlowStatus flow(9, 50, 0, nullptr, &status);
  EXPECT_EQ(status, DATA_FLOW_STATUS_WRONG_SIZE);
  CPLServiceStatus service(9, &status, 0, 50);
  EXPECT_EQ(status, SERVICE_STATUS_WRONG_VERSION);
  CPLGlobalStatus global(&status, 0, "WrongGlobal", 50);
  // The global status has no separate code for a wrong size and reports a failed connection.
  EXPECT_EQ(status, GLOBAL_STATUS_CONNECT_FAILED);
  _SDataFlowControlerStatus record{};
  // The refused flow must not read the foreign table into the record.
  EXPECT_EQ(flow.GetStatus(&record, sizeof record), 0);
}

// Each test starts with an empty global status "Totals" and one data flow with the identifier 4
// that reports to it.
class DataFlowTest : public testing::Test {
 protected:
  void SetUp() override {
    unsigned long status = 0;
    global_ = std::make_unique<CPLGlobalStatus>(&status, 1, "Totals", 50);
    ASSERT_EQ(status, GLOBAL_STATUS_NO_ERROR);
    flow_ = std::make_unique<CPLREDataFlowStatus>(4, 50, 1, global_.get(), &status);
    ASSERT_EQ(status, DATA_FLOW_STATUS_NO_ERROR);
  }
  void TearDown() override {
    // The flow works on the global status through a plain pointer and takes itself off the flow
    // count when it ends, so it has to go first.
    flow_ = nullptr;
    global_ = nullptr;
  }
  int Update(win::DWORD units, win::DWORD first, win::DWORD second) {
    _SDataFlowControlerStatus record{};
    // The offset of 1000 keeps the reported value apart from the unit count, so a mix-up of the
    // two fields would show.
    record.m_dwReportedValue = units + 1000;
    record.m_dwUnitCount = units;
    record.m_dwFirstCount = first;
    record.m_dwSecondCount = second;
    return flow_->SetStatus(&record, sizeof record);
  }
  void ExpectTotals(double scaled, long first, long second) {
    // No test expects -1, so a getter that leaves its output untouched cannot pass.
    double scaled_total = -1;
    long value = -1;
    ASSERT_EQ(global_->GetScaledTotal(&scaled_total), 1);
    EXPECT_EQ(scaled_total, scaled);
    ASSERT_EQ(global_->GetFirstTotal(&value), 1);
    EXPECT_EQ(value, first);
    ASSERT_EQ(global_->GetSecondTotal(&value), 1);
    EXPECT_EQ(value, second);
  }

  std::unique_ptr<CPLGlobalStatus> global_;
  std::unique_ptr<CPLREDataFlowStatus> flow_;
};

TEST_F(DataFlowTest, FirstUpdateHandsOverTheCountersAndLaterOnesOnlyTheChanges) {
  // The first update passes on the full counters: 10 x 403 = 4030 units, 2 and 3. The second adds
  // only the change, 2 x 403 = 806, which makes 4836. The third adds 3 to the first total and
  // takes 2 from the second, giving 5 and 1.
  ASSERT_EQ(Update(10, 2, 3), 1);
  ExpectTotals(10 * 403, 2, 3);
  ASSERT_EQ(Update(12, 2, 3), 1);
  ExpectTotals(12 * 403, 2, 3);
  ASSERT_EQ(Update(12, 5, 1), 1);
  ExpectTotals(12 * 403, 5, 1);
  long current = 0;
  ASSERT_EQ(global_->GetCurrentValue(&current), 1);
  // The current value is no sum: it is the value reported last, 12 + 1000.
  EXPECT_EQ(current, 1012);
  _SDataFlowControlerStatus record{};
  ASSERT_EQ(flow_->GetStatus(&record, sizeof record), 1);
  EXPECT_EQ(record.m_dwFirstCount, 5u);
}

TEST_F(DataFlowTest, AFallingUnitCountAddsItsChangeAsAnUnsignedNumber) {
  // 10 x 403 - 12 x 403 in 32 bits is 4294966490, which the scaled total takes as it is.
  ASSERT_EQ(Update(12, 2, 3), 1);
  ASSERT_EQ(Update(10, 2, 3), 1);
  ExpectTotals(12.0 * 403 + 4294966490.0, 2, 3);
  // The argument counts as unsigned too and adds 4294967295 rather than taking 1 away. The sums
  // are whole numbers far below 2^53, so the doubles can be compared exactly.
  ASSERT_EQ(global_->AddScaledTotal(0xFFFFFFFFul), 1);
  ExpectTotals(12.0 * 403 + 4294966490.0 + 4294967295.0, 2, 3);
}

TEST_F(DataFlowTest, UpdateWhoseGlobalTotalsCannotBeReachedFailsAndStillCountsAsDone) {
  auto holder = std::make_unique<TableLockHolder>("Totals");
  EXPECT_EQ(Update(10, 2, 3), 0);
  EXPECT_EQ(Code(*flow_), DATA_FLOW_STATUS_GLOBAL_FAILED);
  // The lock must be given back before the totals are read, or these reads would time out as well.
  holder = nullptr;
  // The own record was written, and the failed update was the first: the next one hands over only
  // its changes.
  _SDataFlowControlerStatus record{};
  ASSERT_EQ(flow_->GetStatus(&record, sizeof record), 1);
  EXPECT_EQ(record.m_dwUnitCount, 10u);
  ExpectTotals(0, 0, 0);
  // Measured against the failed update, the changes are 2 x 403 = 806 units, 0 and 1. The counters
  // 10, 2 and 3 of that update never reach the totals.
  ASSERT_EQ(Update(12, 2, 4), 1);
  ExpectTotals(2 * 403, 0, 1);
}

TEST_F(DataFlowTest, RecordOfAnotherSizeIsRefused) {
  _SDataFlowControlerStatus record{};
  // One size just below and one just above are tried, one for writing and one for reading. The
  // refusal comes before the totals are touched.
  EXPECT_EQ(flow_->SetStatus(&record, 739), 0);
  EXPECT_EQ(Code(*flow_), DATA_FLOW_STATUS_WRONG_SIZE);
  EXPECT_EQ(flow_->GetStatus(&record, 741), 0);
  ExpectTotals(0, 0, 0);
}

TEST_F(DataFlowTest, UpdateWhoseOwnTableTimesOutStillReachesTheGlobalTotals) {
  // Here the flow's own table is locked while the global one is free, the reverse of the case
  // above. The update still returns 1, so the time-out can be seen only in the error code.
  auto holder = std::make_unique<TableLockHolder>("DataFlowStatus_4");
  EXPECT_EQ(Update(10, 2, 3), 1);
  EXPECT_EQ(Code(*flow_), DATA_FLOW_STATUS_TIMEOUT);
  holder = nullptr;
  ExpectTotals(10 * 403, 2, 3);
}

TEST_F(DataFlowTest, FlowCountFollowsTheDataFlowsOfTheGlobalStatus) {
  long count = 0;
  ASSERT_EQ(global_->GetFlowCount(&count), 1);
  EXPECT_EQ(count, 1);
  {
    unsigned long status = 0;
    // A second object on the same flow table counts as a further flow, because the count follows
    // the objects attached to the global status and not the identifiers.
    CPLREDataFlowStatus second(4, 50, 0, global_.get(), &status);
    EXPECT_EQ(status, DATA_FLOW_STATUS_NO_ERROR);
    ASSERT_EQ(global_->GetFlowCount(&count), 1);
    EXPECT_EQ(count, 2);
  }
  flow_ = nullptr;
  ASSERT_EQ(global_->GetFlowCount(&count), 1);
  // Zero covers both departures: the second flow left at the end of its block and the first one
  // when it was reset.
  EXPECT_EQ(count, 0);
}

TEST(EventNotificationTest, QueueNameReplacesBackslashesAndKeepsTheEndOfLongNames) {
  EXPECT_STREQ(CPLEventNotification("a\\b\\c").GetQueueName(), "PLEVENTFIFO_a_b_c");
  // Of the 300 characters the first 53 are dropped, so that the 12 of the prefix and the last 247
  // make 259. Keeping the end preserves the part in which long paths usually differ. The name of
  // 246 characters below needs 258 and stays whole.
  const std::string long_name = std::string(53, 'a') + std::string(247, 'b');
  const CPLEventNotification cut(long_name.c_str());
  EXPECT_EQ(std::string(cut.GetQueueName()), "PLEVENTFIFO_" + std::string(247, 'b'));
  const std::string fits(246, 'c');
  EXPECT_EQ(std::string(CPLEventNotification(fits.c_str()).GetQueueName()), "PLEVENTFIFO_" + fits);

  auto original = std::make_unique<CPLEventNotification>("x\\y");
  CPLEventNotification copy(*original);
  // The copy must have its own name, since the source is destroyed before the name is read.
  original = nullptr;
  EXPECT_STREQ(copy.GetQueueName(), "PLEVENTFIFO_x_y");
}

}  // namespace
