// GetVersion: the Windows 95 word unless LUMIVOX_OS_VERSION names another.
#include "platform/system/version.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace {

// The override is read as hexadecimal with or without "0x", so "80000003" gives 0x80000003. "0" is
// a valid word, but a value beyond 32 bits such as "1FFFFFFFF", a sign or a trailing space brings
// back the default. The variable changes between calls, so it must be read each time.
TEST(GetVersionTest, TheOverrideNamesTheWordAndNonsenseIsIgnored) {
  struct Case {
    const char* configured;  // null: unset
    win::DWORD word;
  };
  for (Case c : {Case{nullptr, 0xC3B60004}, Case{"", 0xC3B60004}, Case{"0x80000003", 0x80000003},
                 Case{"80000003", 0x80000003}, Case{"0A280105", 0x0A280105}, Case{"0", 0},
                 Case{"0xffffffff", 0xFFFFFFFF}, Case{"1FFFFFFFF", 0xC3B60004},
                 Case{"windows", 0xC3B60004}, Case{"12 ", 0xC3B60004}, Case{"-1", 0xC3B60004}}) {
    if (c.configured == nullptr) {
      unsetenv("LUMIVOX_OS_VERSION");
    } else {
      setenv("LUMIVOX_OS_VERSION", c.configured, 1);
    }
    EXPECT_EQ(win::GetVersion(), c.word) << (c.configured != nullptr ? c.configured : "(unset)");
  }
}

}  // namespace
