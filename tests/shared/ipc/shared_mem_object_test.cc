// The shared-memory item table in one process: slots, matching, shape errors, attach counts, lock
// time-outs, an abandoned lock, and headers that do not fit the section.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "platform/kernel/kernel_objects.h"
#include "shared/ipc/shared_mem_object.h"
#include "tests/shared/ipc/peer.h"

namespace {

using ipctest::SectionView;
using ipctest::Signal;
using Item = std::uint32_t;

// Each test gets a new table named Items with three 4-byte slots. Destroying table_ after a test
// lets the next SetUp create the same name again; a table left over would make it report
// SMO_ALREADY_EXISTS instead of SMO_NO_ERROR.
class ItemTableTest : public testing::Test {
 protected:
  void SetUp() override {
    unsigned long status = 0;
    table_ = std::make_unique<CXSharedMemObject>("Items", 50, 9, 3, sizeof(Item), &status);
    ASSERT_EQ(status, SMO_NO_ERROR);
  }
  // Passing no buffer asks only for the code of the last operation, so call it right after the
  // operation under test.
  unsigned long Code() { return table_->GetErrorText(nullptr, 0); }
  int Add(Item item, unsigned long* position = nullptr) { return table_->AddItem(&item, position); }
  // A failed read is recorded with its position and gives 0, so the caller's own comparison still
  // runs.
  Item At(unsigned long position) {
    Item item = 0;
    EXPECT_EQ(table_->GetItemAt(position, &item), 1) << position;
    return item;
  }

  std::unique_ptr<CXSharedMemObject> table_;
};

TEST_F(ItemTableTest, NewTableHasTheGivenShapeInASectionOfTheRightSize) {
  EXPECT_EQ(table_->GetItemType(), 9u);
  EXPECT_EQ(table_->GetMaxItems(), 3u);
  EXPECT_EQ(table_->GetItemSize(), 4u);
  EXPECT_EQ(table_->GetNumberOfItems(), 0u);
  EXPECT_EQ(Code(), SMO_NO_ERROR);
  // A slot takes one byte more than its 4-byte item, and 24 bytes come on top of the slots: 3 * 5
  // + 24 = 39. A view of 39 bytes fits and one of 40 does not.
  EXPECT_TRUE(SectionView("Items_SMO_ShareMem", 3 * 5 + 24).Mapped());
#ifndef _WIN32  // Windows maps a section to the end of its last page
  EXPECT_FALSE(SectionView("Items_SMO_ShareMem", 3 * 5 + 25).Mapped());
#endif
}

TEST_F(ItemTableTest, ItemsFillTheLowestFreeSlot) {
  unsigned long position = 99;
  // The items are chosen so that item - 10 is the expected slot: 10 goes to 0, 11 to 1 and 12 to
  // 2.
  for (Item item : {10u, 11u, 12u}) {
    ASSERT_EQ(Add(item, &position), 1);
    EXPECT_EQ(position, item - 10);
  }
  EXPECT_EQ(Add(13), 0);
  EXPECT_EQ(Code(), SMO_FULL);

  // Freeing the middle slot leaves 0 and 2 in use, so the next item has to fill the gap at 1.
  ASSERT_EQ(table_->RemoveItemAt(1), 1);
  EXPECT_EQ(table_->GetNumberOfItems(), 2u);
  ASSERT_EQ(Add(14, &position), 1);
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(At(1), 14u);
  EXPECT_EQ(table_->GetNumberOfItems(), 3u);
}

TEST_F(ItemTableTest, MatchingActsOnTheLowestEqualSlotOnly) {
  // The slots hold 5, 6, 5. Replacing 5 by 7 changes slot 0 alone and gives 7, 6, 5; removing 5
  // then frees slot 2. No 5 is left after that, so the second removal and replacement both fail.
  for (Item item : {5u, 6u, 5u}) ASSERT_EQ(Add(item), 1);
  const Item old_item = 5;
  const Item new_item = 7;
  ASSERT_EQ(table_->ReplaceItem(&new_item, &old_item), 1);
  EXPECT_EQ(At(0), 7u);
  EXPECT_EQ(At(2), 5u);
  ASSERT_EQ(table_->RemoveItem(&old_item), 1);
  Item item = 0;
  EXPECT_EQ(table_->GetItemAt(2, &item), 0);
  EXPECT_EQ(Code(), SMO_ITEM_NOT_FOUND);
  EXPECT_EQ(table_->RemoveItem(&old_item), 0);
  EXPECT_EQ(table_->ReplaceItem(&new_item, &old_item), 0);
  EXPECT_EQ(Code(), SMO_ITEM_NOT_FOUND);
}

TEST_F(ItemTableTest, PositionsAreCheckedAgainstTheSlotsAndTheirUse) {
  ASSERT_EQ(Add(1), 1);
  const Item item = 2;
  Item out = 0;
  // With one item added, slot 1 exists but is free, while 3 is the first position past the three
  // slots. The two mistakes have different codes.
  const struct {
    const char* operation;
    unsigned long position;
    unsigned long code;
  } cases[] = {
      {"get", 1, SMO_ITEM_NOT_FOUND},    {"get", 3, SMO_POSITION_OUT_OF_RANGE},
      {"set", 1, SMO_ITEM_NOT_FOUND},    {"set", 3, SMO_POSITION_OUT_OF_RANGE},
      {"remove", 1, SMO_ITEM_NOT_FOUND}, {"remove", 0xFFFFFFFF, SMO_POSITION_OUT_OF_RANGE},
  };
  for (const auto& c : cases) {
    const std::string operation = c.operation;
    const int result = operation == "get"   ? table_->GetItemAt(c.position, &out)
                       : operation == "set" ? table_->SetItemAt(&item, c.position)
                                            : table_->RemoveItemAt(c.position);
    EXPECT_EQ(result, 0) << c.operation << " " << c.position;
    EXPECT_EQ(Code(), c.code) << c.operation << " " << c.position;
  }
  // Slot 0 is in use, so setting it succeeds and overwrites the 1 with 2.
  ASSERT_EQ(table_->SetItemAt(&item, 0), 1);
  EXPECT_EQ(At(0), 2u);
  ASSERT_EQ(table_->RemoveAllItems(), 1);
  EXPECT_EQ(table_->GetNumberOfItems(), 0u);
  EXPECT_EQ(table_->GetItemAt(0, &out), 0);
}

TEST_F(ItemTableTest, CreatingAnExistingNameChangesNothingAndOpeningAMissingOneFails) {
  ASSERT_EQ(Add(1), 1);
  unsigned long status = 0;
  // The second creation asks for another type, 8 slots and 16-byte items, so a header written anew
  // would show in the shape and count read through table_.
  CXSharedMemObject again("Items", 50, 1, 8, 16, &status);
  EXPECT_EQ(status, SMO_ALREADY_EXISTS);
  EXPECT_EQ(table_->GetMaxItems(), 3u);
  EXPECT_EQ(table_->GetNumberOfItems(), 1u);
  CXSharedMemObject missing("NoSuchTable", 50, &status);
  EXPECT_EQ(status, SMO_DOES_NOT_EXIST);
  // An object that failed to open can still be asked for its shape and answers 0.
  EXPECT_EQ(missing.GetMaxItems(), 0u);
}

TEST(ItemTableShapeTest, MissingNameOrZeroShapeIsAnInvalidParameter) {
  // In the last case 0x10000 * 0x10000 is 2^32, which wraps to 0 in 32 bits; such a shape must be
  // refused like a zero one.
  const struct {
    const char* name;
    unsigned long slots, size;
  } cases[] = {{nullptr, 3, 4}, {"T", 0, 4}, {"T", 3, 0}, {"T", 0x10000, 0x10000}};
  for (const auto& c : cases) {
    unsigned long status = 0;
    CXSharedMemObject table(c.name, 50, 0, c.slots, c.size, &status);
    EXPECT_EQ(status, SMO_INVALID_PARAMETER) << c.slots << " x " << c.size;
  }
  unsigned long status = 0;
  CXSharedMemObject table(nullptr, 50, &status);
  EXPECT_EQ(status, SMO_INVALID_PARAMETER);
}

TEST_F(ItemTableTest, AttachCountFollowsOpeners) {
  // The view reads the count straight from the section without opening the table, so looking does
  // not change the number: it is 1 for table_ alone.
  SectionView header("Items_SMO_ShareMem", sizeof(ItemTableHeader));
  const auto attached = [&] { return header.ReadWord(offsetof(ItemTableHeader, m_dwAttachCount)); };
  EXPECT_EQ(attached(), 1u);
  {
    // The opener lives only in this block; its destructor takes the count from 2 back to 1.
    unsigned long status = 0;
    CXSharedMemObject opener("Items", 50, &status);
    ASSERT_EQ(status, SMO_NO_ERROR);
    EXPECT_EQ(opener.GetMaxItems(), 3u);
    EXPECT_EQ(attached(), 2u);
  }
  EXPECT_EQ(attached(), 1u);
}

TEST_F(ItemTableTest, LockHeldByAnotherThreadTimesOutOperations) {
  // The two signals fix the order: Add(1) runs only once the holder has the lock, and the lock is
  // given back only after Add has timed out. The holder must be another thread, since a mutex lets
  // its owner in again.
  Signal locked("Items.locked");
  Signal release("Items.release");
  std::thread holder([&] {
    ASSERT_EQ(table_->Lock(), 1);
    locked.Set();
    release.Wait();
    table_->Unlock();
  });
  locked.Wait();
  EXPECT_EQ(Add(1), 0);
  EXPECT_EQ(Code(), SMO_TIMEOUT);
  release.Set();
  holder.join();
  EXPECT_EQ(Add(1), 1);
}

TEST_F(ItemTableTest, LockAbandonedByADeadThreadIsTakenOverWithARepairedCount) {
  ASSERT_EQ(Add(1), 1);
  SectionView header("Items_SMO_ShareMem", sizeof(ItemTableHeader));
  // The thread ends without Unlock, which abandons the mutex. The join makes sure it is gone
  // before Add(2) takes the lock. The count must then come from the slots in use, 1 + 1 = 2, and
  // not from the forged 77.
  std::thread dying([&] {
    ASSERT_EQ(table_->Lock(), 1);
    // Dies between two steps of an operation: the count is off.
    header.WriteWord(offsetof(ItemTableHeader, m_dwItemsInUse), 77);
  });
  dying.join();
  ASSERT_EQ(Add(2), 1);
  EXPECT_EQ(table_->GetNumberOfItems(), 2u);
}

TEST_F(ItemTableTest, HeaderThatNoLongerFitsTheSectionFailsOperations) {
  ASSERT_EQ(Add(1), 1);
  SectionView header("Items_SMO_ShareMem", sizeof(ItemTableHeader));
  // Each field in turn gets a value that needs far more than the 39 bytes of the section. The
  // genuine value goes back before the next round, so one field is wrong at a time.
  for (const std::size_t offset :
       {offsetof(ItemTableHeader, m_dwMaxItems), offsetof(ItemTableHeader, m_dwItemSize)}) {
    const win::DWORD genuine = header.ReadWord(offset);
    header.WriteWord(offset, 0x10000000);
    Item item = 0;
    EXPECT_EQ(table_->GetItemAt(0, &item), 0) << offset;
    EXPECT_EQ(Code(), SMO_OPEN_FAILED);
    EXPECT_EQ(Add(2), 0);
    EXPECT_EQ(table_->RemoveAllItems(), 0);
    header.WriteWord(offset, genuine);
    // The item is still there, so the refused RemoveAllItems and Add left slot 0 alone.
    EXPECT_EQ(At(0), 1u);
  }
}

TEST_F(ItemTableTest, OpeningAHeaderThatDoesNotFitTheSectionFails) {
  SectionView header("Items_SMO_ShareMem", sizeof(ItemTableHeader));
  // 1000 slots would need 5024 bytes, and the forged item size is close to 4 GiB. Zero slots would
  // fit any section, but opening refuses that shape just as creation does.
  const struct {
    std::size_t offset;
    win::DWORD value;
  } forgeries[] = {{offsetof(ItemTableHeader, m_dwMaxItems), 1000},
                   {offsetof(ItemTableHeader, m_dwItemSize), 0xFFFFFFF0},
                   {offsetof(ItemTableHeader, m_dwMaxItems), 0}};
  for (const auto& forgery : forgeries) {
    const win::DWORD genuine = header.ReadWord(forgery.offset);
    header.WriteWord(forgery.offset, forgery.value);
    unsigned long status = 0;
    CXSharedMemObject opener("Items", 50, &status);
    EXPECT_EQ(status, SMO_OPEN_FAILED) << forgery.offset << " " << forgery.value;
    header.WriteWord(forgery.offset, genuine);
  }
  // No refused opener was counted, and none took table_'s attachment away when it was destroyed.
  EXPECT_EQ(header.ReadWord(offsetof(ItemTableHeader, m_dwAttachCount)), 1u);
}

TEST(ItemTableNameTest, LongNamesAreCutForEachObject) {
  const std::string name(300, 't');
  unsigned long status = 0;
  CXSharedMemObject table(name.c_str(), 50, 0, 1, 4, &status);
  ASSERT_EQ(status, SMO_NO_ERROR);
  // OpenMutexA opens only a mutex that exists, so a handle proves the name. The cut depends on the
  // suffix: 249 + 9 characters for the lock and 245 + 13 for the section, 258 in both cases.
  win::HANDLE mutex = win::OpenMutexA(win::MUTEX_ALL_ACCESS, win::FALSE,
                                      (name.substr(0, 249) + "_SMO_Lock").c_str());
  EXPECT_NE(mutex, nullptr);
  win::CloseHandle(mutex);
  EXPECT_TRUE(SectionView(name.substr(0, 245) + "_SMO_ShareMem", 24).Mapped());
}

TEST(ItemTableErrorTextTest, CodesHaveTheClassTexts) {
  EXPECT_STREQ(CXSharedMemObject::ErrorText(SMO_FULL),
               "CXSharedMemObject: The shared memory is full");
  EXPECT_STREQ(CXSharedMemObject::ErrorText(SMO_NO_ERROR), "CXSharedMemObject: No error");
  EXPECT_STREQ(CXSharedMemObject::ErrorText(SMO_FULL + 1), "Unknown error");
  unsigned long status = 0;
  // The table has a single slot, so the second AddItem fails and leaves SMO_FULL as the last
  // error.
  CXSharedMemObject table("Texts", 50, 0, 1, 4, &status);
  const Item item = 0;
  ASSERT_EQ(table.AddItem(&item, nullptr), 1);
  ASSERT_EQ(table.AddItem(&item, nullptr), 0);
  EXPECT_STREQ(table.GetLastErrorString(), "CXSharedMemObject: The shared memory is full");
}

}  // namespace
