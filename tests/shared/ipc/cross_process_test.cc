// Every shared form between two real processes: one creates, the other opens; attach counts; a
// writer and a reader at once; the data event; a header forged by the other process; a process
// killed while it holds a FIFO's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel_objects.h"
#include "shared/ipc/data_flow_status.h"
#include "shared/ipc/global_status.h"
#include "shared/ipc/ipc_circular_fifo.h"
#include "shared/ipc/shared_mem_object.h"
#include "shared/ipc/status_block.h"
#include "tests/shared/ipc/fifo_probe.h"
#include "tests/shared/ipc/peer.h"

namespace {

using ipctest::FifoProbe;
using ipctest::Peer;
using ipctest::SectionView;
using ipctest::Signal;

TEST(CrossProcessFifoTest, OpenerInTheTestSeesTheGeometryTheOtherProcessCreated) {
  Signal ready("Made.ready");
  Signal finish("Made.finish");
  Peer peer("fifo-create Made 16 12");
  ready.Wait();
  CIPCCircularFifo fifo("Made", win::INFINITE);
  EXPECT_EQ(fifo.GetSizeOfElement(), 12u);
  finish.Set();
  EXPECT_EQ(peer.Join(), 0u);
  // The creator is gone; the FIFO lives on in this process.
  const char element[12] = "still here";
  EXPECT_EQ(fifo.Put(element, 1), 1u);
}

TEST(CrossProcessFifoTest, WriterProcessAndReaderRunAtOnceThroughTheDataEvent) {
  CIPCCircularFifo fifo(128, sizeof(std::uint32_t), "Stream", win::INFINITE);
  Signal data("Stream_IPCFIFO_EvData");
  constexpr std::uint32_t kCount = 20000;
  Peer writer("fifo-write Stream " + std::to_string(kCount));
  std::int64_t last = -1;
  int gaps = 0;
  int overruns = 0;
  while (last != kCount - 1) {
    data.Wait();
    std::uint32_t batch[64];
    unsigned long read = 0;
    if (fifo.Get(batch, 64, &read) == 0 && fifo.GetErrorText(nullptr, 0) == FIFO_OVERRUN) {
      ++overruns;
    }
    for (unsigned long i = 0; i < read; ++i) {
      ASSERT_GT(std::int64_t{batch[i]}, last);
      if (batch[i] != last + 1) ++gaps;
      last = batch[i];
    }
  }
  EXPECT_EQ(writer.Join(), 0u);
  if (gaps > 0) {
    EXPECT_GT(overruns, 0);
  }
}

TEST(CrossProcessFifoTest, HeaderForgedByAnotherProcessFailsWithoutHarm) {
  const struct {
    const char* what;
    std::size_t offset;
    win::DWORD value;
  } forgeries[] = {
      {"capacity", offsetof(FifoHeader, m_dwCapacity), 0x40000000},
      {"write index", offsetof(FifoHeader, m_dwWriteIndex), 0xFFFFFFF0},
      {"count", offsetof(FifoHeader, m_dwCount), 0x7FFFFFFF},
      {"element size", offsetof(FifoHeader, m_dwElementSize), 4096},
  };
  for (const auto& forgery : forgeries) {
    SCOPED_TRACE(forgery.what);
    FifoProbe<CIPCCircularFifo> fifo(8, 4, "Victim", win::INFINITE);
    const std::uint32_t elements[2] = {1, 2};
    ASSERT_EQ(fifo.Put(elements, 2), 1u);
    const FifoHeader genuine = fifo.Header();
    Peer forger("forge Victim_IPCFIFO_ShareMem 20 " + std::to_string(forgery.offset) + " " +
                std::to_string(forgery.value));
    ASSERT_EQ(forger.Join(), 0u);

    EXPECT_EQ(fifo.Put(elements, 1), 0u);
    EXPECT_EQ(fifo.LastError(), FIFO_ILLEGAL_POINTER);
    std::uint32_t out[8];
    unsigned long read = 99;
    EXPECT_EQ(fifo.Get(out, 8, &read), 0u);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(fifo.LastError(), FIFO_ILLEGAL_POINTER);

    fifo.Header() = genuine;
    EXPECT_EQ(fifo.Get(out, 8, &read), 1u);
    EXPECT_EQ(read, 2u);
  }
}

// A peer takes the lock of the FIFO `name` and is killed holding it.
void KillAHolderOfTheLock(const std::string& name) {
  Signal locked(name + ".ready");
  Peer holder("fifo-hold-lock " + name);
  locked.Wait();
  holder.Kill();
}

// The lock of a holder that died is given back on Linux alone: on Windows a one-unit semaphore's
// unit stays with its dead taker, and the cases below are Linux's.
#ifndef _WIN32
// Whatever the users' lock time-out: one of 0 ms only tries the lock, INFINITE would hang for good.
class KilledLockHolderTest : public ::testing::TestWithParam<unsigned long> {};

TEST_P(KilledLockHolderTest, DoesNotKeepTheLock) {
  FifoProbe<CIPCCircularFifo> fifo(8, 4, "Orphan", GetParam());
  KillAHolderOfTheLock("Orphan");

  std::uint32_t out[8];
  EXPECT_EQ(fifo.Get(out, 8, nullptr), 0u);
  EXPECT_EQ(fifo.LastError(), FIFO_EMPTY);
  const std::uint32_t element = 1;
  EXPECT_EQ(fifo.Put(&element, 1), 1u);
  EXPECT_EQ(fifo.PendingCount(), 0u);
  unsigned long number = 0;
  EXPECT_EQ(fifo.GetNumberOfElements(&number), 1u);
  EXPECT_EQ(number, 1u);
  // Whatever the holder did is taken as left half done: the next Get that delivers reports a loss,
  // once.
  unsigned long read = 0;
  EXPECT_EQ(fifo.Get(out, 8, &read), 0u);
  EXPECT_EQ(fifo.LastError(), FIFO_OVERRUN);
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(fifo.Put(&element, 1), 1u);
  EXPECT_EQ(fifo.Get(out, 8, &read), 1u);
  EXPECT_EQ(read, 1u);
}

INSTANTIATE_TEST_SUITE_P(LockTimeOuts, KilledLockHolderTest,
                         ::testing::Values(0ul, 5000ul, win::INFINITE),
                         [](const ::testing::TestParamInfo<unsigned long>& info) {
                           return info.param == win::INFINITE ? std::string("Infinite")
                                                              : std::to_string(info.param) + "Ms";
                         });

// Opening the FIFO and closing the last object of a process take the lock as well: whichever of
// them takes it first after a holder died marks the loss for the next Get.
TEST(CrossProcessFifoTest, OpenersAndClosersThatTakeADeadHoldersLockMarkTheLoss) {
  for (const bool opener : {true, false}) {
    SCOPED_TRACE(opener ? "an opener" : "a closer");
    const std::string name = opener ? "OrphanOpened" : "OrphanClosed";
    FifoProbe<CIPCCircularFifo> fifo(8, 4, name.c_str(), 5000);
    auto closer = std::make_unique<FifoProbe<CIPCCircularFifo>>(name.c_str(), 5000);
    Signal locked(name + ".ready");
    Peer holder("fifo-hold-lock " + name);
    locked.Wait();
    holder.Kill();
    if (opener) {
      FifoProbe<CIPCCircularFifo> opened(name.c_str(), 5000);
    } else {
      closer.reset();
    }
    const std::uint32_t element = 1;
    ASSERT_EQ(fifo.Put(&element, 1), 1u);
    std::uint32_t out[8];
    unsigned long read = 0;
    EXPECT_EQ(fifo.Get(out, 8, &read), 0u);
    EXPECT_EQ(fifo.LastError(), FIFO_OVERRUN);
    EXPECT_EQ(read, 1u);
  }
}

// What a reader may take as delivered: the batches of each writer whole and in order, a later
// writer starting with its first batch, and after a reported loss anything.
class BatchStream {
 public:
  void LossReported() { last_.reset(); }
  ::testing::AssertionResult Accept(const ipctest::BatchElement& e) {
    if (e.check != ~e.index || e.index >= ipctest::kBatchElements) {
      return ::testing::AssertionFailure() << "torn element " << Describe(e);
    }
    const bool follows =
        !last_ ||
        (e.writer == last_->writer && e.batch == last_->batch && e.index == last_->index + 1) ||
        (e.writer == last_->writer && e.batch == last_->batch + 1 && e.index == 0 &&
         last_->index == ipctest::kBatchElements - 1) ||
        (e.writer > last_->writer && e.batch == 0 && e.index == 0 &&
         last_->index == ipctest::kBatchElements - 1);
    if (!follows) {
      return ::testing::AssertionFailure()
             << Describe(e) << " after " << Describe(*last_) << " without a reported loss";
    }
    last_ = e;
    return ::testing::AssertionSuccess();
  }

 private:
  static std::string Describe(const ipctest::BatchElement& e) {
    return "writer " + std::to_string(e.writer) + " batch " + std::to_string(e.batch) +
           " element " + std::to_string(e.index);
  }
  std::optional<ipctest::BatchElement> last_;
};

// A writer killed at any moment, in the middle of a Put of 256 elements more often than not: the
// lock comes back, and whatever the writer left half-written is reported as an overrun, never
// delivered as data.
TEST(CrossProcessFifoTest, WriterKilledInsideAPutNeitherWedgesTheFifoNorPassesOffWhatItLeft) {
  constexpr unsigned long kCapacity = 16 * ipctest::kBatchElements;
  constexpr int kRounds = 24;
  FifoProbe<CIPCCircularFifo> fifo(kCapacity, sizeof(ipctest::BatchElement), "Killed", 5000);
  std::vector<ipctest::BatchElement> out(kCapacity);
  BatchStream stream;
  bool loss_owed = false;  // the writer died holding the lock: the next report must be a loss
  int killed_holding_the_lock = 0;
  // One Get and its check; false when reading must stop (empty, or a failure).
  auto read_once = [&] {
    unsigned long read = 0;
    const unsigned long result = fifo.Get(out.data(), kCapacity, &read);
    const unsigned long error = fifo.LastError();
    // This Get took the lock that the writer left when it died: inside a Put, more often than not.
    if (platform::TookUnitOfDeadHolder()) {
      ++killed_holding_the_lock;
      loss_owed = true;
    }
    if (result == 0 && error == FIFO_EMPTY) return false;
    if (result == 0 && error != FIFO_OVERRUN) {
      ADD_FAILURE() << "Get failed with 0x" << std::hex << error;
      return false;
    }
    if (result == 0) {
      stream.LossReported();
      loss_owed = false;
      return true;
    }
    EXPECT_FALSE(loss_owed) << "a torn Put was delivered as data";
    for (unsigned long i = 0; i < read; ++i) {
      const ::testing::AssertionResult accepted = stream.Accept(out[i]);
      if (!accepted) {
        ADD_FAILURE() << accepted.message();
        return false;
      }
    }
    return true;
  };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Signal ready("Killed.ready." + std::to_string(round));
    Peer writer("fifo-write-batches Killed " + std::to_string(kCapacity) + " " +
                std::to_string(round));
    ready.Wait();
    // A reader keeps the FIFO from filling up, so that the writer spends its time in Put.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      while (!stop.load()) {
        if (!read_once()) win::WaitForSingleObject(fifo.DataEvent(), 1);
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + 250 * (round % 8)));
    writer.Kill();
    stop = true;
    reader.join();
    while (read_once()) {
    }
    ASSERT_FALSE(HasFailure());
  }
  std::printf("writers killed holding the lock: %d of %d\n", killed_holding_the_lock, kRounds);
}
#else
// What the FIFO does on Windows instead: the dead holder's lock stays taken, so a reader times out
// and a writer's elements wait in its object, deferred, as behind any busy lock.
TEST(CrossProcessFifoTest, AKilledHoldersLockTimesReadersOutAndDefersWriters) {
  FifoProbe<CIPCCircularFifo> fifo(8, 4, "Orphan", 200);
  KillAHolderOfTheLock("Orphan");
  std::uint32_t out[8];
  EXPECT_EQ(fifo.Get(out, 8, nullptr), 0u);
  EXPECT_EQ(fifo.LastError(), FIFO_TIMEOUT);
  const std::uint32_t element = 1;
  EXPECT_EQ(fifo.Put(&element, 1), 1u);
  EXPECT_EQ(fifo.PendingCount(), 1u);
}
#endif  // a dead holder's lock

TEST(CrossProcessTableTest, AttachCountFollowsTheOtherProcess) {
  unsigned long status = 0;
  CXSharedMemObject table("Shared", win::INFINITE, 7, 3, 4, &status);
  ASSERT_EQ(status, SMO_NO_ERROR);
  SectionView header("Shared_SMO_ShareMem", sizeof(ItemTableHeader));
  ASSERT_TRUE(header.Mapped());
  Signal ready("Shared.ready");
  Signal finish("Shared.finish");
  Peer peer("table-open Shared");
  ready.Wait();
  EXPECT_EQ(header.ReadWord(offsetof(ItemTableHeader, m_dwAttachCount)), 2u);
  win::DWORD item = 0;
  ASSERT_EQ(table.GetItemAt(0, &item), 1);
  EXPECT_EQ(item, 0x5045'4552u);
  finish.Set();
  EXPECT_EQ(peer.Join(), 0u);
  EXPECT_EQ(header.ReadWord(offsetof(ItemTableHeader, m_dwAttachCount)), 1u);
}

TEST(CrossProcessTableTest, AttachCountLeavesOutOpenersThatWereKilled) {
  unsigned long status = 0;
  CXSharedMemObject table("Attached", win::INFINITE, 7, 3, 4, &status);
  ASSERT_EQ(status, SMO_NO_ERROR);
  // Looked at through a view of its own, so that the view is not open while objects attach.
  auto attach_count = [] {
    SectionView header("Attached_SMO_ShareMem", sizeof(ItemTableHeader));
    return header.ReadWord(offsetof(ItemTableHeader, m_dwAttachCount));
  };
  Signal ready("Attached.ready");
  for (int killed = 1; killed <= 3; ++killed) {
    ready.Reset();
    Peer peer("table-open Attached");
    ready.Wait();
    EXPECT_EQ(attach_count(), 2u) << killed;
    peer.Kill();
  }
  {
    CXSharedMemObject opener("Attached", win::INFINITE, &status);
    ASSERT_EQ(status, SMO_NO_ERROR);
    EXPECT_EQ(attach_count(), 2u);
  }
  EXPECT_EQ(attach_count(), 1u);
}

TEST(CrossProcessStatusBlockTest, OtherProcessAttachesWritesAndSignals) {
  unsigned long status = 0;
  const char initial[16] = "initial";
  CStatus block("Block", 5, win::INFINITE, initial, sizeof initial, &status);
  ASSERT_EQ(status, STATUS_NO_ERROR);
  char out[16];
  ASSERT_EQ(block.Read(out, sizeof out), 1u);
  Signal data("Block_IPCSTATUS_EvData");
  EXPECT_FALSE(data.IsSet());

  Signal ready("Block.ready");
  Signal finish("Block.finish");
  Peer peer("status-open Block peer");
  ready.Wait();
  EXPECT_EQ(block.GetAttachCount(), 2u);
  EXPECT_TRUE(data.IsSet());
  ASSERT_EQ(block.Read(out, sizeof out), 1u);
  EXPECT_EQ(std::memcmp(out, "peerial", 8), 0);
  finish.Set();
  EXPECT_EQ(peer.Join(), 0u);
  EXPECT_EQ(block.GetAttachCount(), 1u);
}

TEST(CrossProcessStatusChannelTest, DataFlowInAnotherProcessFeedsTheGlobalTotals) {
  unsigned long status = 0;
  CPLGlobalStatus global(&status, 1, "Engine", win::INFINITE);
  ASSERT_EQ(status, GLOBAL_STATUS_NO_ERROR);
  Signal ready("Engine.ready");
  Signal finish("Engine.finish");
  Peer peer("dataflow 3 Engine 10 2 3");
  ready.Wait();
  long value = 0;
  double scaled = 0;
  ASSERT_EQ(global.GetFlowCount(&value), 1);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(global.GetCurrentValue(&value), 1);
  EXPECT_EQ(value, 7);
  ASSERT_EQ(global.GetScaledTotal(&scaled), 1);
  EXPECT_EQ(scaled, 10.0 * 403);
  ASSERT_EQ(global.GetFirstTotal(&value), 1);
  EXPECT_EQ(value, 2);
  ASSERT_EQ(global.GetSecondTotal(&value), 1);
  EXPECT_EQ(value, 3);

  CPLREDataFlowStatus flow(3, win::INFINITE, 0, nullptr, &status);
  ASSERT_EQ(status, DATA_FLOW_STATUS_NO_ERROR);
  _SDataFlowControlerStatus record{};
  ASSERT_EQ(flow.GetStatus(&record, sizeof record), 1);
  EXPECT_EQ(record.m_dwUnitCount, 10u);

  finish.Set();
  EXPECT_EQ(peer.Join(), 0u);
  ASSERT_EQ(global.GetFlowCount(&value), 1);
  EXPECT_EQ(value, 0);
}

}  // namespace
