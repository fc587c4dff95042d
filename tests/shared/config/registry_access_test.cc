/*
 * Exercises the typed registry operations directly: numbers, texts and multi-texts, the error
 * codes they leave, and the lock around them. Select aims an access object at a key and value
 * below the product key, the operation runs, and the fixture's raw Get then shows the stored type
 * and bytes. Error codes stay in the object until another failure replaces them, so the order of
 * calls within a test matters. The lock tests reach the same named mutex from a second object and
 * from other threads.
 */
#include "shared/config/pl_registry_access.h"

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/kernel/kernel_objects.h"
#include "tests/shared/config/registry_fixture.h"

namespace {

using namespace plconfig_test;

class RegistryAccessTest : public testing::Test {
 protected:
  CTestRegistryAccess access_;
};

TEST_F(RegistryAccessTest, AFreshObjectReportsTheErrorManagersNoError) {
  EXPECT_EQ(access_.Code(), 0x60002544u);
  EXPECT_STREQ(access_.GetLastErrorString(), "CXErrorManager: no error");
}

struct NumberTextCase {
  std::string stored;  // REG_SZ, stored with its zero
  win::LONG number;    // what GetDwordKey returns
};

// Parsing skips leading spaces, accepts a sign and stops at the first other character, so "  -12x"
// gives -12 and text without digits gives 0. The longest case, nine digits, takes 10 bytes with
// its zero.
TEST_F(RegistryAccessTest, ANumberStoredAsShortTextIsReadAndRewrittenAsANumber) {
  const NumberTextCase cases[] = {
      {"30", 30}, {"abc", 0}, {"", 0}, {"  -12x", -12}, {"+7", 7}, {"123456789", 123456789},
  };
  for (const NumberTextCase& c : cases) {
    PutText("\\PLM", "StopTimeOut", c.stored);
    access_.Select("\\PLM", "StopTimeOut");
    // No case expects -99, so a result that was never written would show.
    win::LONG number = -99;
    ASSERT_EQ(access_.GetDwordKey(sizeof number, &number), 1) << c.stored;
    EXPECT_EQ(number, c.number) << c.stored;
    // The read itself replaces the text in the store by a number; -12 is stored as 0xFFFFFFF4.
    EXPECT_EQ(Get("\\PLM", "StopTimeOut"), Number(static_cast<win::DWORD>(c.number))) << c.stored;
  }
}

TEST_F(RegistryAccessTest, ALongerTextIsNotConvertedAndTheReadFails) {
  PutText("\\PLM", "StopTimeOut", "1234567890");  // 11 bytes with the zero
  access_.Select("\\PLM", "StopTimeOut");
  win::DWORD number = 0;
  // The 11 bytes do not fit into 4, so the size is what fails here. With 32 bytes they fit, and
  // the same read fails on the type instead.
  EXPECT_EQ(access_.GetDwordKey(sizeof number, &number), 0);
  EXPECT_EQ(access_.Code(), PL_REGISTRY_BUFFER_TOO_SMALL);
  char big[32];
  EXPECT_EQ(access_.GetDwordKey(sizeof big, big), 0);
  EXPECT_EQ(access_.Code(), PL_REGISTRY_GET_VALUE_FAILED);
  EXPECT_EQ(Get("\\PLM", "StopTimeOut"), Text("1234567890"));
}

// The stored string holds the exact bytes, with any ending zero counted in its length, because Put
// receives them without adding one.
struct ReadFailureCase {
  const char* what;
  win::DWORD stored_type;  // REG_NONE: nothing stored
  std::string stored;
  int operation;  // 0 number, 1 text, 2 multi-text
  unsigned long size;
  unsigned long code;
};

TEST_F(RegistryAccessTest, ReadFailuresSetTheirCodes) {
  // The explicit lengths keep the zeros: "abcd" with length 5 is one byte more than the 4 offered.
  const ReadFailureCase cases[] = {
      {"number into 2 bytes", win::REG_DWORD, std::string(4, '\1'), 0, 2,
       PL_REGISTRY_BUFFER_TOO_SMALL},
      {"text one byte short", win::REG_SZ, std::string("abcd", 5), 1, 4,
       PL_REGISTRY_BUFFER_TOO_SMALL},
      {"expandable text", win::REG_EXPAND_SZ, std::string("%x%", 4), 1, 64,
       PL_REGISTRY_GET_VALUE_FAILED},
      {"text as multi-text", win::REG_SZ, std::string("a", 2), 2, 64, PL_REGISTRY_GET_VALUE_FAILED},
      {"number as text", win::REG_DWORD, std::string(4, '\0'), 1, 64, PL_REGISTRY_GET_VALUE_FAILED},
      // Only plain text is taken for a number; expandable text is no number and stays as it is.
      {"number stored as expandable text", win::REG_EXPAND_SZ, std::string("30", 3), 0, 4,
       PL_REGISTRY_GET_VALUE_FAILED},
      {"missing value", win::REG_NONE, "", 1, 64, PL_REGISTRY_GET_VALUE_FAILED},
  };
  for (const ReadFailureCase& c : cases) {
    // A new object for each case, so that a code left by the case before cannot satisfy the check.
    CTestRegistryAccess access;
    std::string name = c.what;
    if (c.stored_type != win::REG_NONE) {
      Put("\\PLRE", name.c_str(), c.stored_type, c.stored.data(), c.stored.size());
    } else {
      // Creates the key through another value; without it the missing value would fail at opening
      // the key.
      PutNumber("\\PLRE", "other", 1);
    }
    access.Select("\\PLRE", name.c_str());
    char buffer[64];
    int result = c.operation == 0   ? access.GetDwordKey(c.size, buffer)
                 : c.operation == 1 ? access.GetStringKey(c.size, buffer)
                                    : access.GetMultiStringKey(c.size, buffer);
    EXPECT_EQ(result, 0) << c.what;
    EXPECT_EQ(access.Code(), c.code) << c.what;
    // A failed read must leave the stored type and bytes as they were, with no conversion.
    if (c.stored_type != win::REG_NONE) {
      EXPECT_EQ(Get("\\PLRE", name.c_str()), (StoredValue{c.stored_type, c.stored})) << c.what;
    }
  }
}

TEST_F(RegistryAccessTest, AMissingKeyFailsToOpenAndWritingCreatesIt) {
  access_.Select("\\PLRE\\DCD_0", "PLRcvTimeout");
  win::DWORD number = 1500;
  EXPECT_EQ(access_.GetDwordKey(sizeof number, &number), 0);
  EXPECT_EQ(access_.Code(), PL_REGISTRY_OPEN_KEY_FAILED);
  EXPECT_STREQ(access_.GetLastErrorString(), "CPLRegistryAccess: Unable to open the registry key.");
  EXPECT_EQ(access_.SetDwordKey(sizeof number, &number), 1);
  EXPECT_EQ(access_.Code(), PL_REGISTRY_OPEN_KEY_FAILED);  // a success leaves the code
  // Cleared so that the 1500 below can only come from the store.
  number = 0;
  EXPECT_EQ(access_.GetDwordKey(sizeof number, &number), 1);
  EXPECT_EQ(number, 1500u);
}

TEST_F(RegistryAccessTest, WritesStoreExactlyTheBytesTheirTypeCalls) {
  access_.Select("\\PLSYSTRAY", "Value");
  // With size 0 the x is not stored: the value becomes a text of no bytes, without even an ending
  // zero.
  char empty[1] = {'x'};
  EXPECT_EQ(access_.SetStringKey(0, empty), 1);
  EXPECT_EQ(Get("\\PLSYSTRAY", "Value"), (StoredValue{win::REG_SZ, ""}));

  // A multi-text ends at its first pair of zeros, so 3 of the 6 bytes are stored and the b after
  // them is dropped.
  char multi[] = {'a', '\0', '\0', 'b', '\0', '\0'};
  EXPECT_EQ(access_.SetMultiStringKey(6, multi), 1);
  EXPECT_EQ(Get("\\PLSYSTRAY", "Value"), (StoredValue{win::REG_MULTI_SZ, std::string("a\0\0", 3)}));
  char read_back[8] = {};
  EXPECT_EQ(access_.GetMultiStringKey(sizeof read_back, read_back), 1);
  EXPECT_EQ(std::string(read_back, 3), std::string("a\0\0", 3));

  // The single zero after a only separates two texts. The pair after bc ends the value at 6 bytes,
  // which leaves out the z.
  char two_texts[] = {'a', '\0', 'b', 'c', '\0', '\0', 'z'};
  EXPECT_EQ(access_.SetMultiStringKey(sizeof two_texts, two_texts), 1);
  EXPECT_EQ(Get("\\PLSYSTRAY", "Value")->bytes, std::string("a\0bc\0\0", 6));
}

TEST_F(RegistryAccessTest, InvalidParametersAreRefusedBeforeOrAfterTheKeyAsTheyMust) {
  win::DWORD number = 5;
  char text[] = "text";
  char no_end[] = {'a', '\0', 'b', '\0'};  // no pair of zeros within its 4 bytes
  access_.Select("\\PLRE", "V");
  // A number must be given with a size of exactly 4 and a buffer that is not null.
  EXPECT_EQ(access_.SetDwordKey(3, &number), 0);
  EXPECT_EQ(access_.SetDwordKey(4, nullptr), 0);
  EXPECT_EQ(access_.SetStringKey(5, nullptr), 0);
  EXPECT_EQ(access_.GetStringKey(5, nullptr), 0);
  EXPECT_EQ(access_.Code(), PL_REGISTRY_INVALID_PARAMETERS);
  EXPECT_FALSE(KeyExists("\\PLRE"));  // refused before the key was touched

  EXPECT_EQ(access_.SetMultiStringKey(sizeof no_end, no_end), 0);
  EXPECT_EQ(access_.Code(), PL_REGISTRY_INVALID_PARAMETERS);
  EXPECT_TRUE(KeyExists("\\PLRE"));  // the multi-text check comes after the key
  EXPECT_FALSE(Get("\\PLRE", "V").has_value());
  // One byte cannot hold the pair of zeros that a multi-text needs.
  EXPECT_EQ(access_.SetMultiStringKey(1, text), 0);
}

TEST_F(RegistryAccessTest, UnlockWithoutLockFailsAndLockIsRecursive) {
  // The thread does not own the mutex yet, so there is nothing to release.
  EXPECT_EQ(access_.Unlock(), 0);
  EXPECT_EQ(access_.Code(), PL_REGISTRY_UNLOCK_FAILED);
  EXPECT_EQ(access_.Lock(), 1);
  CTestRegistryAccess second;
  EXPECT_EQ(second.Lock(), 1);  // the same thread, the same named mutex
  EXPECT_EQ(second.Unlock(), 1);
  // Each successful Lock needs its own Unlock, whichever object made it, before other threads can
  // get the mutex.
  EXPECT_EQ(access_.Unlock(), 1);
}

TEST_F(RegistryAccessTest, AnAbandonedLockFailsOnceAndEndsReleased) {
  // A thread that ends while it owns a mutex abandons it, and the next wait reports that while
  // still handing over ownership. Lock must therefore release the mutex as well as fail.
  std::thread owner([] {
    win::HANDLE mutex = win::CreateMutexA(nullptr, win::FALSE, "PLRegistryAccessLockName");
    ASSERT_EQ(win::WaitForSingleObject(mutex, win::INFINITE), win::WAIT_OBJECT_0);
    // Ends holding it.
  });
  owner.join();
  EXPECT_EQ(access_.Lock(), 0);
  EXPECT_EQ(access_.Code(), PL_REGISTRY_LOCK_FAILED);
  // Released again: another thread gets it at once, and so does the next access.
  std::thread other([] {
    win::HANDLE mutex = win::CreateMutexA(nullptr, win::FALSE, "PLRegistryAccessLockName");
    // The wait has to come from another thread, since this mutex is recursive and the test's own
    // thread would get it even if Lock had kept it. The zero timeout turns a mutex that is still
    // held into a failure instead of a hang.
    EXPECT_EQ(win::WaitForSingleObject(mutex, 0), win::WAIT_OBJECT_0);
    win::ReleaseMutex(mutex);
    win::CloseHandle(mutex);
  });
  other.join();
  win::DWORD number = 9;
  EXPECT_EQ(access_.SetItemRegistry(ConfigItem::StartupDelay, 0, sizeof number, &number), 1);
}

}  // namespace
