// Every shared form between two real processes: one creates, the other opens; attach counts; a
// writer and a reader at once; the data event; a header forged by the other process; a process
// killed while it holds a FIFO's lock.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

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

TEST(CrossProcessFifoTest, KilledLockHolderLeavesTheLockTakenForGood) {
  FifoProbe<CIPCCircularFifo> fifo(8, 4, "Orphan", 30);
  Signal locked("Orphan.ready");
  Peer holder("fifo-hold-lock Orphan");
  locked.Wait();
  holder.Kill();

  // A semaphore has no owner that could abandon it: the survivor times out and defers its writes.
  std::uint32_t out[8];
  EXPECT_EQ(fifo.Get(out, 8, nullptr), 0u);
  EXPECT_EQ(fifo.LastError(), FIFO_TIMEOUT);
  unsigned long number = 0;
  EXPECT_EQ(fifo.GetNumberOfElements(&number), 0u);
  const std::uint32_t element = 1;
  EXPECT_EQ(fifo.Put(&element, 1), 1u);
  EXPECT_EQ(fifo.PendingCount(), 1u);
}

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
