// Behaviour shared by both FIFO forms: ring, overrun, pending writes, bad headers, copies.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/kernel/kernel_objects.h"
#include "shared/ipc/ipc_circular_fifo.h"
#include "shared/ipc/local_circular_fifo.h"
#include "tests/shared/ipc/fifo_probe.h"

namespace {

using ipctest::FifoProbe;
using Element = std::uint16_t;

struct LocalForm {
  using Fifo = FifoProbe<CLocalCircularFifo>;
  static std::unique_ptr<Fifo> Make(unsigned long capacity, const char* /*name*/ = nullptr) {
    return std::make_unique<Fifo>(capacity, sizeof(Element));
  }
};

struct SharedForm {
  using Fifo = FifoProbe<CIPCCircularFifo>;
  // A short lock time-out: the pending-write cases hold the lock themselves.
  static std::unique_ptr<Fifo> Make(unsigned long capacity, const char* name = "FifoUnderTest") {
    return std::make_unique<Fifo>(capacity, sizeof(Element), name, 20);
  }
};

template <class Form>
class CircularFifoTest : public testing::Test {
 protected:
  using Fifo = typename Form::Fifo;

  void SetUp() override { fifo_ = Form::Make(4); }

  unsigned long Put(std::vector<Element> elements) {
    return fifo_->Put(elements.data(), elements.size());
  }
  // Takes up to `maximum` elements; `result` receives Get's result.
  std::vector<Element> Take(unsigned long maximum, unsigned long* result = nullptr) {
    std::vector<Element> out(maximum);
    unsigned long read = 99;
    const unsigned long got = fifo_->Get(out.data(), maximum, &read);
    if (result != nullptr) *result = got;
    out.resize(read);
    return out;
  }
  unsigned long Stored() {
    unsigned long number = 99;
    EXPECT_EQ(fifo_->GetNumberOfElements(&number), 1u);
    return number;
  }

  std::unique_ptr<Fifo> fifo_;
};

using Forms = testing::Types<LocalForm, SharedForm>;
TYPED_TEST_SUITE(CircularFifoTest, Forms);

TYPED_TEST(CircularFifoTest, FullRingOverwritesOldestAndReportsTheOverrunOnce) {
  ASSERT_EQ(this->Put({1, 2, 3}), 1u);
  ASSERT_EQ(this->Put({4, 5, 6}), 1u);
  EXPECT_EQ(this->Stored(), 4u);
  EXPECT_EQ(this->fifo_->Header().m_dwOverrun, 1u);
  EXPECT_EQ(this->fifo_->Header().m_dwWriteIndex, 2u);

  unsigned long result = 99;
  EXPECT_EQ(this->Take(4, &result), (std::vector<Element>{3, 4, 5, 6}));
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(this->fifo_->LastError(), FIFO_OVERRUN);

  ASSERT_EQ(this->Put({7}), 1u);
  EXPECT_EQ(this->Take(4, &result), (std::vector<Element>{7}));
  EXPECT_EQ(result, 1u);
}

TYPED_TEST(CircularFifoTest, ElementsComeOutInOrderAcrossTheRingEnd) {
  ASSERT_EQ(this->Put({1, 2}), 1u);
  ASSERT_EQ(this->Put({3, 4}), 1u);
  EXPECT_EQ(this->fifo_->Header().m_dwWriteIndex, 0u);  // reached the ring end exactly
  EXPECT_EQ(this->Take(3), (std::vector<Element>{1, 2, 3}));
  ASSERT_EQ(this->Put({5, 6, 7}), 1u);  // wraps
  EXPECT_EQ(this->fifo_->Header().m_dwWriteIndex, 3u);
  unsigned long result = 99;
  EXPECT_EQ(this->Take(2, &result), (std::vector<Element>{4, 5}));
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(this->Take(9), (std::vector<Element>{6, 7}));
}

TYPED_TEST(CircularFifoTest, PutOfNoElementsOrMoreThanTheCapacityChangesNothing) {
  ASSERT_EQ(this->Put({1}), 1u);
  // A count beyond 32 bits where unsigned long holds one (not on Windows, where it is 32-bit).
  const std::vector<unsigned long> counts = {
    0ul,
    5ul,
#if ULONG_MAX > 0xFFFFFFFFu
    0x1'0000'0001ul
#endif
  };
  for (unsigned long count : counts) {
    const Element elements[5] = {};
    EXPECT_EQ(this->fifo_->Put(elements, count), 0u) << count;
    EXPECT_EQ(this->fifo_->LastError(), FIFO_INVALID_PARAMETER);
    EXPECT_EQ(this->Stored(), 1u);
  }
  EXPECT_EQ(this->Take(4), (std::vector<Element>{1}));
}

TYPED_TEST(CircularFifoTest, GetOnAnEmptyFifoDeliversNothing) {
  unsigned long result = 99;
  EXPECT_TRUE(this->Take(4, &result).empty());
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(this->fifo_->LastError(), FIFO_EMPTY);
}

TYPED_TEST(CircularFifoTest, PutWhileTheLockIsHeldDefersUntilTheNextPut) {
  ASSERT_EQ(this->fifo_->Lock(), 1u);
  EXPECT_EQ(this->Put({1, 2}), 1u);
  EXPECT_EQ(this->fifo_->PendingCount(), 2u);
  ASSERT_NE(this->fifo_->Unlock(), 0u);
  EXPECT_EQ(this->Stored(), 0u);

  ASSERT_EQ(this->Put({3}), 1u);
  EXPECT_EQ(this->fifo_->PendingCount(), 0u);
  EXPECT_EQ(this->fifo_->Header().m_dwWriteIndex, 3u);
  EXPECT_EQ(this->Take(4), (std::vector<Element>{1, 2, 3}));
}

TYPED_TEST(CircularFifoTest, DeferredElementsBeyondTheCapacityAreDroppedAndReported) {
  ASSERT_EQ(this->Put({1}), 1u);
  ASSERT_EQ(this->fifo_->Lock(), 1u);
  EXPECT_EQ(this->Put({2, 3, 4}), 1u);
  EXPECT_EQ(this->Put({5, 6}), 1u);  // 3 + 2 pending would not fit a ring of 4
  EXPECT_EQ(this->fifo_->PendingCount(), 0u);
  ASSERT_NE(this->fifo_->Unlock(), 0u);

  ASSERT_EQ(this->Put({7}), 1u);
  // The ring is not full: the report of the loss must not make Get read stale slots.
  unsigned long result = 99;
  EXPECT_EQ(this->Take(4, &result), (std::vector<Element>{1, 7}));
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(this->fifo_->LastError(), FIFO_OVERRUN);
}

TYPED_TEST(CircularFifoTest, DeferredElementsThatWouldFillTheRingAreRefused) {
  ASSERT_EQ(this->fifo_->Lock(), 1u);
  EXPECT_EQ(this->Put({1, 2}), 1u);
  ASSERT_NE(this->fifo_->Unlock(), 0u);
  EXPECT_EQ(this->Put({3, 4}), 0u);
  EXPECT_EQ(this->fifo_->LastError(), FIFO_INPUT_TOO_LARGE);
  EXPECT_EQ(this->fifo_->PendingCount(), 0u);
  EXPECT_EQ(this->Stored(), 0u);
}

TYPED_TEST(CircularFifoTest, ResetEmptiesAndClearsTheOverrun) {
  ASSERT_EQ(this->Put({1, 2, 3, 4}), 1u);
  ASSERT_EQ(this->Put({5}), 1u);
  EXPECT_EQ(this->fifo_->Reset(), 1u);
  EXPECT_EQ(this->Stored(), 0u);
  ASSERT_EQ(this->Put({6}), 1u);
  unsigned long result = 99;
  EXPECT_EQ(this->Take(4, &result), (std::vector<Element>{6}));
  EXPECT_EQ(result, 1u);
}

// Header fields another process could have written; none of them may lead outside the ring, and
// none may make an operation copy with another element size than the object's own.
struct FieldWrite {
  std::size_t offset;
  win::DWORD value;
};
struct Forgery {
  const char* what;
  std::vector<FieldWrite> writes;
};
const Forgery kForgeries[] = {
    {"capacity 0", {{offsetof(FifoHeader, m_dwCapacity), 0}}},
    {"capacity beyond the ring", {{offsetof(FifoHeader, m_dwCapacity), 0xFFFFFFFF}}},
    {"element size beyond the ring", {{offsetof(FifoHeader, m_dwElementSize), 0x10000}}},
    {"element size 0", {{offsetof(FifoHeader, m_dwElementSize), 0}}},
    {"write index at the capacity", {{offsetof(FifoHeader, m_dwWriteIndex), 4}}},
    {"write index far outside", {{offsetof(FifoHeader, m_dwWriteIndex), 0x80000000}}},
    {"more stored than the capacity", {{offsetof(FifoHeader, m_dwCount), 5}}},
    // 4 elements of 2 bytes made 1 element of 8: the same ring bytes, four times the copies.
    {"another geometry of the same byte size",
     {{offsetof(FifoHeader, m_dwCapacity), 1},
      {offsetof(FifoHeader, m_dwElementSize), 4 * sizeof(Element)},
      {offsetof(FifoHeader, m_dwWriteIndex), 0},
      {offsetof(FifoHeader, m_dwCount), 1}}},
};

TYPED_TEST(CircularFifoTest, ForgedHeaderFailsEveryOperationAndLosesNothing) {
  for (const Forgery& forgery : kForgeries) {
    SCOPED_TRACE(forgery.what);
    this->fifo_ = nullptr;
    this->fifo_ = TypeParam::Make(4);
    ASSERT_EQ(this->Put({1, 2}), 1u);
    const FifoHeader genuine = this->fifo_->Header();
    for (const FieldWrite& write : forgery.writes) {
      *reinterpret_cast<win::DWORD*>(reinterpret_cast<char*>(&this->fifo_->Header()) +
                                     write.offset) = write.value;
    }

    // Heap blocks of exactly one element, so that a copy of the forged size overruns them.
    auto one_in = std::make_unique<Element[]>(1);
    EXPECT_EQ(this->fifo_->Put(one_in.get(), 1), 0u);
    EXPECT_EQ(this->fifo_->LastError(), FIFO_ILLEGAL_POINTER);
    auto one_out = std::make_unique<Element[]>(1);
    unsigned long read = 99;
    EXPECT_EQ(this->fifo_->Get(one_out.get(), 1, &read), 0u);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(this->fifo_->LastError(), FIFO_ILLEGAL_POINTER);
    unsigned long number = 0;
    EXPECT_EQ(this->fifo_->GetNumberOfElements(&number), 0u);

    this->fifo_->Header() = genuine;
    EXPECT_EQ(this->Take(4), (std::vector<Element>{1, 2}));
  }
}

TYPED_TEST(CircularFifoTest, EveryPutSignalsTheDataEvent) {
  // A consumer that resets the event before it waits must be woken by the next Put, also when the
  // FIFO still holds data.
  ASSERT_EQ(this->Put({1}), 1u);
  for (Element next : {2, 3}) {
    ASSERT_TRUE(win::ResetEvent(this->fifo_->DataEvent()));
    ASSERT_EQ(this->Put({next}), 1u);
    EXPECT_EQ(win::WaitForSingleObject(this->fifo_->DataEvent(), 0), win::WAIT_OBJECT_0) << next;
  }
  EXPECT_EQ(this->Take(4), (std::vector<Element>{1, 2, 3}));
  EXPECT_EQ(win::WaitForSingleObject(this->fifo_->DataEvent(), 0), win::WAIT_TIMEOUT);
}

TYPED_TEST(CircularFifoTest, CopiesShareTheFifoAndOutliveEachOtherInEitherOrder) {
  using Fifo = typename TypeParam::Fifo;
  ASSERT_EQ(this->Put({1}), 1u);
  {
    Fifo copy(*this->fifo_);
    ASSERT_EQ(copy.Put(std::vector<Element>{2}.data(), 1), 1u);
  }  // the copy goes first
  EXPECT_EQ(this->Stored(), 2u);

  auto copy = std::make_unique<Fifo>(*this->fifo_);
  this->fifo_ = nullptr;  // the original goes first
  Element out[4] = {};
  unsigned long read = 0;
  EXPECT_EQ(copy->Get(out, 4, &read), 1u);
  EXPECT_EQ(read, 2u);

  auto assigned = TypeParam::Make(8, "AnotherFifo");
  *assigned = *copy;  // gives up its own FIFO, shares the copy's
  copy = nullptr;
  ASSERT_EQ(assigned->Put(std::vector<Element>{5, 6, 7, 8, 9}.data(), 5), 0u);  // capacity 4 now
  ASSERT_EQ(assigned->Put(std::vector<Element>{5}.data(), 1), 1u);
  const Fifo& same = *assigned;
  *assigned = same;
  unsigned long number = 0;
  EXPECT_EQ(assigned->GetNumberOfElements(&number), 1u);
  EXPECT_EQ(number, 1u);
}

TYPED_TEST(CircularFifoTest, ProducerAndConsumerThreadsLoseNothingUnannounced) {
  this->fifo_ = TypeParam::Make(64);
  constexpr Element kCount = 20000;
  // A consumer that keeps the lock through many Puts in a row makes their elements pile up as
  // pending; once they reach the capacity the next Put that gets the lock drops them and says so
  // with its result (or with an overrun for the next Get). Either way the loss is announced.
  std::atomic<int> refused_puts{0};
  std::atomic<bool> producer_done{false};
  std::thread producer([&] {
    for (Element value = 0; value < kCount; ++value) {
      // The object's last error is shared with the consumer's Gets, so only the result is read.
      if (this->fifo_->Put(&value, 1) != 1) ++refused_puts;
    }
    // Elements deferred by the last Puts go in with a Put of nothing.
    while (this->fifo_->PendingCount() != 0) this->fifo_->Put(nullptr, 0);
    producer_done = true;
  });
  int gaps = 0;
  int overruns = 0;
  int out_of_order = 0;
  int last = -1;
  for (;;) {
    // Read only after looking: an element put before the flag was set is then still found.
    const bool finished = producer_done;
    Element batch[64];
    unsigned long read = 0;
    const unsigned long result = this->fifo_->Get(batch, 64, &read);
    if (result == 0 && this->fifo_->LastError() == FIFO_OVERRUN) ++overruns;
    for (unsigned long i = 0; i < read; ++i) {
      if (int{batch[i]} <= last) ++out_of_order;
      if (batch[i] != last + 1) ++gaps;
      last = batch[i];
    }
    if (read == 0) {
      if (finished) break;
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_EQ(out_of_order, 0);
  if (last != kCount - 1) ++gaps;  // the newest elements were dropped
  if (gaps > 0) {
    EXPECT_GT(overruns + refused_puts, 0);
  }
}

TEST(CircularFifoErrorTextTest, EachCodeHasItsText) {
  const struct {
    unsigned long code;
    const char* text;
  } cases[] = {
      {FIFO_NO_ERROR, "No error registered."},
      {FIFO_INVALID_PARAMETER, "Invalid parameter."},
      {FIFO_FULL, "Fifo is full. Cannot add new item."},
      {FIFO_OVERRUN, "Fifo OVERRUN. Data has been lost."},
      {FIFO_ILLEGAL_POINTER, "Internal error! Illegal pointer value."},
      {FIFO_SEMAPHORE_CREATE_FAILED, "Unable to create semaphore."},
      {FIFO_ZERO_SIZE, nullptr},
      {FIFO_NO_ERROR - 1, nullptr},
      {0, nullptr},
  };
  for (const auto& c : cases) {
    if (c.text == nullptr) {
      EXPECT_EQ(CCircularFifo::ErrorText(c.code), nullptr) << std::hex << c.code;
    } else {
      EXPECT_STREQ(CCircularFifo::ErrorText(c.code), c.text) << std::hex << c.code;
    }
  }
}

TEST(CircularFifoErrorTextTest, GetErrorTextCutsToTheBuffer) {
  FifoProbe<CLocalCircularFifo> fifo(4, 2);
  Element out[4];
  fifo.Get(out, 4, nullptr);
  char buffer[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(fifo.GetErrorText(buffer, sizeof buffer), FIFO_EMPTY);
  EXPECT_STREQ(buffer, "Fifo");
  EXPECT_EQ(fifo.GetErrorText(nullptr, 5), FIFO_EMPTY);
}

TEST(LocalCircularFifoTest, RefusesARingLargerThan32BitsCanCount) {
  const struct {
    unsigned long capacity, element_size;
  } cases[] = {
    {0x10000, 0x10000},
#if ULONG_MAX > 0xFFFFFFFFu  // the 64-bit figures where unsigned long holds them
    {0x1'0000'0000ul, 1},
    {1, 0x1'0000'0000ul}
#endif
  };
  for (const auto& c : cases) {
    try {
      CLocalCircularFifo fifo(c.capacity, c.element_size);
      ADD_FAILURE() << "constructed " << c.capacity << " x " << c.element_size;
    } catch (unsigned long code) {
      EXPECT_EQ(code, FIFO_INVALID_PARAMETER) << c.capacity << " x " << c.element_size;
    }
  }
}

TEST(LocalCircularFifoTest, ZeroCapacityMakesAFifoThatHoldsNothing) {
  FifoProbe<CLocalCircularFifo> defaults;
  FifoProbe<CLocalCircularFifo> no_capacity(0, 2);
  for (FifoProbe<CLocalCircularFifo>* fifo : {&defaults, &no_capacity}) {
    EXPECT_EQ(fifo->LastError(), FIFO_NO_ERROR);
    const Element element = 1;
    EXPECT_EQ(fifo->Put(&element, 1), 0u);
    EXPECT_EQ(fifo->LastError(), FIFO_INVALID_PARAMETER);
    Element out = 0;
    unsigned long read = 99;
    EXPECT_EQ(fifo->Get(&out, 1, &read), 0u);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(fifo->LastError(), FIFO_EMPTY);
    unsigned long number = 99;
    EXPECT_EQ(fifo->GetNumberOfElements(&number), 1u);
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(fifo->Reset(), 1u);
  }
  EXPECT_EQ(defaults.GetSizeOfElement(), 0u);
  EXPECT_EQ(no_capacity.GetSizeOfElement(), 2u);
}

}  // namespace
