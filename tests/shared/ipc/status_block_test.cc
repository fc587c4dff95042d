// The shared status block: layout, creation and opening, writes and reads with their size rules,
// the data event, attach counts, copies and headers that do not fit the section.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "shared/ipc/status_block.h"
#include "tests/shared/ipc/peer.h"

namespace {

using ipctest::SectionView;
using ipctest::Signal;

// Each test starts with a new block named Block that holds 16 bytes, the 15 characters of kInitial
// and their terminator. The tests rely on this size for their limits.
class StatusBlockTest : public testing::Test {
 protected:
  void SetUp() override {
    unsigned long status = 0;
    block_ = std::make_unique<CStatus>("Block", 0xBEEF, 50, kInitial, sizeof kInitial, &status);
    ASSERT_EQ(status, STATUS_NO_ERROR);
  }
  // The string is built with its length, so zero bytes in the data are compared too. The Read
  // inside also clears the data event.
  std::string Data() {
    char out[16];
    EXPECT_EQ(block_->Read(out, sizeof out), 1u);
    return std::string(out, sizeof out);
  }
  unsigned long Code() { return block_->GetErrorText(nullptr, 0); }

  static constexpr char kInitial[16] = "0123456789abcde";
  std::unique_ptr<CStatus> block_;
};

TEST_F(StatusBlockTest, SectionHoldsTheHeaderAndThenTheData) {
  // The header takes 280 bytes and the data 16, together 296. The word at offset 8 is the data
  // size, and the semaphore's name has the 260 bytes from 20 to 279.
  SectionView section("Block_IPCSTATUS_ShareMem", 296);
  ASSERT_TRUE(section.Mapped());
#ifndef _WIN32  // Windows maps a section to the end of its last page
  EXPECT_FALSE(SectionView("Block_IPCSTATUS_ShareMem", 297).Mapped());
#endif
  EXPECT_EQ(section.ReadWord(0), 0xBEEFu);
  EXPECT_EQ(section.ReadWord(4), 1u);
  EXPECT_EQ(section.ReadWord(8), 16u);
  EXPECT_EQ(section.ReadWord(12), 1u);
  EXPECT_EQ(section.ReadWord(16), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(section.Bytes() + 20), "Block_IPCSTATUS_Sem");
  EXPECT_EQ(std::memcmp(section.Bytes() + 280, kInitial, 16), 0);
  EXPECT_EQ(block_->GetValue(), 0xBEEFu);
}

TEST_F(StatusBlockTest, CreatingAnExistingNameChangesNothingAndOpeningAMissingOneFails) {
  unsigned long status = 0;
  const char other[4] = "zzz";
  CStatus again("Block", 1, 50, other, sizeof other, &status);
  EXPECT_EQ(status, STATUS_ALREADY_EXISTS);
  EXPECT_EQ(Data(), std::string(kInitial, 16));
  // The refused object is still alive here and is not counted.
  EXPECT_EQ(block_->GetAttachCount(), 1u);
  CStatus missing("NoBlock", 50, &status);
  EXPECT_EQ(status, STATUS_DOES_NOT_EXIST);
}

TEST_F(StatusBlockTest, WriteReplacesTheStartAndReadNeedsRoomForAll) {
  // 17 is one byte more than the block holds, and the size must be refused before anything is
  // copied from the short literal.
  EXPECT_EQ(block_->Write("x", 17), 0u);
  EXPECT_EQ(Code(), STATUS_DATA_TOO_BIG);
  ASSERT_EQ(block_->Write("ABCDEFGH", 8), 1u);
  // Only the first 8 bytes are replaced; 89abcde and the terminator stay from the initial data.
  EXPECT_EQ(Data(), std::string("ABCDEFGH89abcde\0", 16));
  char small[8];
  // Half the needed room gives an error, not the first half of the data.
  EXPECT_EQ(block_->Read(small, sizeof small), 0u);
  EXPECT_EQ(Code(), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(block_->Write(nullptr, 1), 0u);
  EXPECT_EQ(block_->Read(nullptr, 16), 0u);
  EXPECT_EQ(Code(), STATUS_INVALID_PARAMETER);
}

TEST_F(StatusBlockTest, DataEventTellsWhetherTheDataWasWrittenSinceTheLastRead) {
  // This opens the block's own event by name. It is a manual-reset event, so looking at it does
  // not clear it. Creation with data has already set it.
  Signal data("Block_IPCSTATUS_EvData");
  EXPECT_TRUE(data.IsSet());
  // Called for its Read, which clears the event.
  Data();
  EXPECT_FALSE(data.IsSet());
  ASSERT_EQ(block_->Write("1", 1), 1u);
  EXPECT_TRUE(data.IsSet());
}

TEST_F(StatusBlockTest, AttachCountFollowsOpenersButNotCopies) {
  unsigned long status = 0;
  auto opener = std::make_unique<CStatus>("Block", 50, &status);
  ASSERT_EQ(status, STATUS_NO_ERROR);
  EXPECT_EQ(opener->GetValue(), 0xBEEFu);
  EXPECT_EQ(block_->GetAttachCount(), 2u);
  {
    // A copy shares the attachment of its source, so the count stays at 2, and the copy's end does
    // not detach opener.
    CStatus copy(*opener);
    EXPECT_EQ(copy.GetAttachCount(), 2u);
  }
  CStatus assigned("Other", 1, 50, nullptr, 4, &status);
  ASSERT_EQ(status, STATUS_NO_ERROR);
  // Assigning lets go of the block Other. Nothing else holds that one, so it disappears and can't
  // be opened below.
  assigned = *opener;
  opener = nullptr;  // the assigned copy still holds the block
  EXPECT_EQ(assigned.GetAttachCount(), 2u);
  char out[16];
  EXPECT_EQ(assigned.Read(out, sizeof out), 1u);
  CStatus other_gone("Other", 50, &status);
  EXPECT_EQ(status, STATUS_DOES_NOT_EXIST);
}

TEST_F(StatusBlockTest, LockHeldElsewhereTimesOutAndKeepsTheCodeOtherwise) {
  Signal locked("Block.locked");
  Signal release("Block.release");
  // The holder opens the block through an object of its own, and the signals make sure that it has
  // the lock before the reads below and keeps it until they have failed.
  std::thread holder([&] {
    unsigned long status = 0;
    CStatus other("Block", 50, &status);
    ASSERT_EQ(other.Lock(), 1u);
    locked.Set();
    release.Wait();
    other.Unlock();
  });
  locked.Wait();
  char out[16];
  EXPECT_EQ(block_->Read(out, sizeof out), 0u);
  EXPECT_EQ(Code(), STATUS_TIMEOUT);
  // Counting needs the lock as well, so 0 here means that the call timed out. Once the holder's
  // object is gone, the count is 1 again.
  EXPECT_EQ(block_->GetAttachCount(), 0u);
  release.Set();
  holder.join();
  EXPECT_EQ(block_->GetAttachCount(), 1u);
}

TEST_F(StatusBlockTest, HeaderThatDoesNotFitTheSectionIsRefused) {
  SectionView section("Block_IPCSTATUS_ShareMem", 280);
  // The forged size needs 280 + 4096 = 4376 bytes, more than the section has even when it is
  // rounded up to a 4096-byte page. The buffer has room for 4096, so only the check against the
  // section can refuse the read.
  section.WriteWord(8, 4096);
  char out[4096];
  EXPECT_EQ(block_->Read(out, sizeof out), 0u);
  EXPECT_EQ(Code(), STATUS_SECTION_OPEN_FAILED);
  EXPECT_EQ(block_->Write("x", 1), 0u);
  unsigned long status = 0;
  CStatus opener("Block", 50, &status);
  EXPECT_EQ(status, STATUS_SECTION_OPEN_FAILED);
  section.WriteWord(8, 16);
  EXPECT_EQ(Data(), std::string(kInitial, 16));
  EXPECT_EQ(block_->GetAttachCount(), 1u);
}

TEST(StatusBlockCreationTest, MissingNameOrZeroSizeIsAnInvalidParameter) {
  unsigned long status = 0;
  CStatus no_name(nullptr, 0, 50, nullptr, 4, &status);
  EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
  CStatus no_size("Empty", 0, 50, nullptr, 0, &status);
  EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
  CStatus no_name_open(nullptr, 50, &status);
  EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
  // A null source is allowed when the size is not zero; the data then starts as zeros. The ones in
  // out show that Read really wrote them.
  CStatus zeroed("Zeroed", 0, 50, nullptr, 4, &status);
  ASSERT_EQ(status, STATUS_NO_ERROR);
  char out[4] = {1, 1, 1, 1};
  ASSERT_EQ(zeroed.Read(out, sizeof out), 1u);
  EXPECT_EQ(std::string(out, 4), std::string(4, '\0'));
}

TEST(StatusBlockErrorTextTest, CodesHaveTheirTexts) {
  EXPECT_STREQ(CStatus::ErrorText(STATUS_NO_ERROR), "No error registered.");
  EXPECT_STREQ(CStatus::ErrorText(STATUS_DOES_NOT_EXIST), "Unable to open, doesn't exist.");
  EXPECT_EQ(CStatus::ErrorText(STATUS_DOES_NOT_EXIST + 1), nullptr);
  EXPECT_EQ(CStatus::ErrorText(799), nullptr);
  unsigned long status = 0;
  CStatus block("Texts", 0, 50, nullptr, 4, &status);
  char out[2];
  // Two bytes are too few for a block of four, so this read fails and leaves the error whose text
  // is fetched next. The 6-byte buffer gets five characters and a terminator.
  block.Read(out, sizeof out);
  char buffer[6];
  EXPECT_EQ(block.GetErrorText(buffer, sizeof buffer), STATUS_BUFFER_TOO_SMALL);
  EXPECT_STREQ(buffer, "Insuf");
}

TEST(StatusBlockNameTest, LongNamesAreCutForEachObject) {
  const std::string name(300, 's');
  unsigned long status = 0;
  CStatus block(name.c_str(), 0, 50, nullptr, 4, &status);
  ASSERT_EQ(status, STATUS_NO_ERROR);
  // Each suffix leaves a different part of the name, with 258 characters in total: 239 + 19 for
  // the section, 244 + 14 for the semaphore and 241 + 17 for the event.
  SectionView section(name.substr(0, 239) + "_IPCSTATUS_ShareMem", 284);
  ASSERT_TRUE(section.Mapped());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(section.Bytes() + 20)),
            name.substr(0, 244) + "_IPCSTATUS_Sem");
  EXPECT_EQ(section.Bytes()[279], 0);
  // Signal would create a missing event unset, so a set one proves that the block made it under
  // this name.
  EXPECT_TRUE(Signal(name.substr(0, 241) + "_IPCSTATUS_EvData").IsSet());
}

}  // namespace
