// What only the shared FIFO has: names, a geometry that the opener takes from the creator, a header
// that another process may have forged before anybody opened it, and a lock with a time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel_objects.h"
#include "shared/ipc/ipc_circular_fifo.h"
#include "tests/shared/ipc/fifo_probe.h"
#include "tests/shared/ipc/peer.h"
#include "tests/support/test_support.h"

namespace {

using ipctest::FifoProbe;
using ipctest::SectionView;

// Gives back the code that the constructor throws, or FIFO_NO_ERROR when it succeeds. A FIFO that
// did get built is destroyed before the return, so it does not keep the name in use.
unsigned long ConstructionFailure(unsigned long capacity, unsigned long element_size,
                                  const char* name) {
  try {
    CIPCCircularFifo fifo(capacity, element_size, name, 20);
  } catch (unsigned long code) {
    return code;
  }
  return FIFO_NO_ERROR;
}

TEST(IPCCircularFifoTest, OpenerTakesTheGeometryOfTheCreator) {
  CIPCCircularFifo creator(4, 2, "Shape", 20);
  // Asks for 100 elements of 8 bytes under a name that exists as 4 of 2: both arguments must give
  // way to the creator's values.
  FifoProbe<CIPCCircularFifo> opener(100, 8, "Shape", 20);
  EXPECT_EQ(opener.GetSizeOfElement(), 2u);
  EXPECT_EQ(opener.Header().m_dwCapacity, 4u);
  const std::uint16_t five[5] = {};
  // Five elements would fit the 100 that the opener asked for but not the real capacity of 4, so
  // the refusal shows that Put checks against the creator's geometry.
  EXPECT_EQ(opener.Put(five, 5), 0u);
  EXPECT_EQ(opener.LastError(), FIFO_INVALID_PARAMETER);

  CIPCCircularFifo by_name("Shape", 20);
  EXPECT_EQ(by_name.GetSizeOfElement(), 2u);
}

TEST(IPCCircularFifoTest, ConstructionFailuresAreThrownAndLeaveTheNameFree) {
  EXPECT_EQ(ConstructionFailure(0, 2, "Zero"), FIFO_ZERO_SIZE);
  EXPECT_EQ(ConstructionFailure(2, 0, "Zero"), FIFO_ZERO_SIZE);
  // The product is 2^32 bytes, one more than the largest 32-bit number; reduced to 32 bits it
  // would be 0.
  EXPECT_EQ(ConstructionFailure(0x10000, 0x10000, "Zero"), FIFO_INVALID_PARAMETER);
  EXPECT_EQ(ConstructionFailure(2, 2, nullptr), FIFO_INVALID_PARAMETER);
  try {
    // The constructor without a geometry can only open. It reports a name that nobody created as
    // FIFO_ZERO_SIZE, the same code as for a zero geometry.
    CIPCCircularFifo missing("Zero", 20);
    ADD_FAILURE() << "opened a FIFO that does not exist";
  } catch (unsigned long code) {
    EXPECT_EQ(code, FIFO_ZERO_SIZE);
  }
  // Nothing of the failed attempts is left to be opened by mistake.
  CIPCCircularFifo fifo(3, 2, "Zero", 20);
  EXPECT_EQ(fifo.GetSizeOfElement(), 2u);
}

TEST(IPCCircularFifoTest, LongNamesAreCutToKeepEachObjectNameWithinLimits) {
  const std::string name(300, 'n');
  CIPCCircularFifo fifo(4, 2, name.c_str(), 20);
  // Each suffix takes its own cut of the name, so that all three object names come to 258
  // characters: 246 + 12 here, 241 + 17 for the section, 243 + 15 for the event.
  win::HANDLE semaphore = win::OpenSemaphoreA(win::SEMAPHORE_ALL_ACCESS, win::FALSE,
                                              (name.substr(0, 246) + "_IPCFIFO_Sem").c_str());
  EXPECT_NE(semaphore, nullptr);
  win::CloseHandle(semaphore);
  SectionView section(name.substr(0, 241) + "_IPCFIFO_ShareMem", sizeof(FifoHeader));
  EXPECT_TRUE(section.Mapped());
  win::HANDLE event = win::OpenEventA(win::EVENT_ALL_ACCESS, win::FALSE,
                                      (name.substr(0, 243) + "_IPCFIFO_EvData").c_str());
  EXPECT_NE(event, nullptr);
  win::CloseHandle(event);
}

TEST(IPCCircularFifoTest, OpeningAHeaderThatDoesNotFitItsSectionFails) {
  const struct {
    const char* what;
    std::size_t offset;
    win::DWORD value;
  } forgeries[] = {
#ifndef _WIN32  // within the section's last page, which Windows maps whole
      {"capacity larger than the section", offsetof(FifoHeader, m_dwCapacity), 1000},
#endif
      {"capacity beyond the section's pages", offsetof(FifoHeader, m_dwCapacity), 100000},
      {"element size larger than the section", offsetof(FifoHeader, m_dwElementSize), 0x7FFFFFFF},
      {"capacity 0", offsetof(FifoHeader, m_dwCapacity), 0},
  };
  for (const auto& forgery : forgeries) {
    CIPCCircularFifo creator(4, 2, "Forged", 20);
    SectionView section("Forged_IPCFIFO_ShareMem", sizeof(FifoHeader));
    ASSERT_TRUE(section.Mapped());
    section.WriteWord(forgery.offset, forgery.value);
    try {
      CIPCCircularFifo opener("Forged", 20);
      ADD_FAILURE() << forgery.what << ": opened";
    } catch (unsigned long code) {
      EXPECT_EQ(code, FIFO_ILLEGAL_POINTER) << forgery.what;
    }
  }
}

TEST(IPCCircularFifoTest, BusyLockTimesOutReadersAndDefersWriters) {
  CIPCCircularFifo holder(4, 2, "Busy", 20);
  FifoProbe<CIPCCircularFifo> other("Busy", 20);
  // Everything here runs on one thread, yet the second object is shut out: the lock goes by
  // object, not by thread.
  ASSERT_EQ(holder.Lock(), 1u);

  std::uint16_t out[4];
  unsigned long number = 0;
  EXPECT_EQ(other.Get(out, 4, nullptr), 0u);
  EXPECT_EQ(other.LastError(), FIFO_TIMEOUT);
  EXPECT_EQ(other.GetNumberOfElements(&number), 0u);
  EXPECT_EQ(other.Reset(), 0u);
  const std::uint16_t first = 1;
  // Put reports success although the lock is busy: the element waits in this object's own pending
  // buffer, where no other object can see it yet.
  EXPECT_EQ(other.Put(&first, 1), 1u);
  EXPECT_EQ(other.PendingCount(), 1u);

  ASSERT_EQ(holder.Unlock(), 1u);
  const std::uint16_t second = 2;
  // The first Put that gets the lock writes the pending element before its own, which is why the
  // holder reads 1 and then 2.
  ASSERT_EQ(other.Put(&second, 1), 1u);
  unsigned long read = 0;
  EXPECT_EQ(holder.Get(out, 4, &read), 1u);
  ASSERT_EQ(read, 2u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
}

// The sanitizers' allocators end the process when memory runs out, rather than give back null.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LV_ALLOCATOR_ENDS_THE_PROCESS_WITHOUT_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LV_ALLOCATOR_ENDS_THE_PROCESS_WITHOUT_MEMORY 1
#endif

// A Put whose deferred elements cannot grow throws FIFO_NO_MEMORY with the lock given back: the
// writer may go on, and so may every other user of the FIFO.
// (The address-space limit of the writer is Linux's rlimit.)
TEST(IPCCircularFifoTest, LV_LINUX_ONLY(APutThatRunsOutOfMemoryGivesTheLockBack)) {
#ifdef LV_ALLOCATOR_ENDS_THE_PROCESS_WITHOUT_MEMORY
  GTEST_SKIP() << "needs an allocator that gives back null";
#else
  FifoProbe<CIPCCircularFifo> fifo(16, ipctest::kLargeElementBytes, "Starved", 0);
  ipctest::Signal thrown("Starved.ready");
  ipctest::Signal finish("Starved.finish");
  ipctest::Peer writer("fifo-put-out-of-memory Starved");
  // A writer that failed before says why on its way out.
  if (!lvtest::Eventually([&] { return thrown.IsSet(); })) {
    finish.Set();
    FAIL() << "the writer ended with " << writer.Join();
  }
  unsigned long number = 99;
  EXPECT_EQ(fifo.GetNumberOfElements(&number), 1u) << std::hex << fifo.LastError();
  EXPECT_EQ(number, 0u);
  finish.Set();
  EXPECT_EQ(writer.Join(), 0u);
#endif
}

// Two threads put through one object while another object takes and gives back the lock, so that
// their Puts are written at once, deferred, or written with what was deferred before: every element
// arrives once, and each thread's in the order it put them.
TEST(IPCCircularFifoTest, ThreadsOfOneObjectDeferAndWriteTheirElementsInTurn) {
  constexpr unsigned long kPerThread = 8000;
  constexpr int kThreads = 4;
  // Room for 64000 elements, twice the 32000 that are put, so that no overrun can account for a
  // missing element.
  CIPCCircularFifo holder(2 * kPerThread * kThreads, 2, "Turns", 20);
  FifoProbe<CIPCCircularFifo> shared("Turns", 0);  // a busy lock defers at once
  std::atomic<int> writing{kThreads};
  std::thread toggler([&] {
    while (writing.load() != 0) {
      if (holder.Lock() != 1) continue;
      // Holds the lock for a moment so that some Puts find it busy; the fence is there for the
      // compiler, to keep the otherwise empty loop.
      for (int i = 0; i < 50; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
      holder.Unlock();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (unsigned long i = 0; i < kPerThread; ++i) {
        // The value carries both thread and position: element 5 of thread 2 is 16005, and 16005 /
        // 8000 gives 2, remainder 5. The largest, 31999, fits in 16 bits.
        const auto element = static_cast<std::uint16_t>(t * kPerThread + i);
        EXPECT_EQ(shared.Put(&element, 1), 1u);
      }
      --writing;
    });
  }
  for (std::thread& writer : writers) writer.join();
  toggler.join();
  // The last Puts may have been deferred with none after them to write them out. An empty Put does
  // that, and it finds the lock free because the toggler has ended.
  if (shared.PendingCount() != 0) shared.Put(nullptr, 0);
  ASSERT_EQ(shared.PendingCount(), 0u);

  std::vector<unsigned long> next(kThreads, 0);
  std::vector<std::uint16_t> out(kPerThread);
  unsigned long read = 0;
  while (holder.Get(out.data(), out.size(), &read) == 1) {
    for (unsigned long i = 0; i < read; ++i) {
      const unsigned long t = out[i] / kPerThread;
      ASSERT_LT(t, static_cast<unsigned long>(kThreads));
      // Within a thread each element must be exactly the next one, so a lost, repeated or swapped
      // element fails here; elements of different threads may mix freely.
      ASSERT_EQ(out[i] % kPerThread, next[t]) << "thread " << t;
      ++next[t];
    }
  }
  // The loop ends on any failed Get; only an empty FIFO is the right reason, not an overrun or a
  // time-out.
  EXPECT_EQ(holder.GetErrorText(nullptr, 0), FIFO_EMPTY);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread) << "thread " << t;
}

TEST(IPCCircularFifoTest, FailedLockWaitKeepsTheWin32CodeWhichHasNoText) {
  FifoProbe<CIPCCircularFifo> fifo(4, 2, "Broken", 20);
  // Closes the semaphore behind the object's back, so that its next lock wait fails outright
  // instead of timing out.
  win::CloseHandle(fifo.LockSemaphore());
  std::uint16_t out[4];
  EXPECT_EQ(fifo.Get(out, 4, nullptr), 0u);
  char buffer[16] = "untouched";
  EXPECT_EQ(fifo.GetErrorText(buffer, sizeof buffer), win::ERROR_INVALID_HANDLE);
  EXPECT_STREQ(buffer, "untouched");
  // The handle is already closed; cleared so that the object does not meet the stale value when it
  // is destroyed.
  fifo.LockSemaphore() = nullptr;
}

TEST(IPCCircularFifoTest, DataEventIsSignalledWhileTheFifoHoldsData) {
  CIPCCircularFifo fifo(4, 2, "Events", 20);
  ipctest::Signal data("Events_IPCFIFO_EvData");
  EXPECT_FALSE(data.IsSet());
  const std::uint16_t elements[2] = {1, 2};
  ASSERT_EQ(fifo.Put(elements, 2), 1u);
  EXPECT_TRUE(data.IsSet());
  std::uint16_t out[2];
  ASSERT_EQ(fifo.Get(out, 1, nullptr), 1u);
  // One of the two elements is left, so the event must stay set; only the Get that takes the last
  // one clears it.
  EXPECT_TRUE(data.IsSet());
  ASSERT_EQ(fifo.Get(out, 1, nullptr), 1u);
  EXPECT_FALSE(data.IsSet());
}

}  // namespace
