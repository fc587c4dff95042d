// GetVersion: the system's word (Windows 95's on Linux) unless LUMIVOX_OS_VERSION names another.
#include "platform/system/version.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

#ifndef _WIN32
TEST(GetVersionTest, TheSystemWordIsWindows95s) {
  EXPECT_EQ(win::SystemVersionWord(), 0xC3B60004u);
}
#endif

TEST(GetVersionTest, TheOverrideNamesTheWordAndNonsenseIsIgnored) {
  struct Case {
    const char* configured;  // null: unset
    win::DWORD word;
  };
  const win::DWORD system = win::SystemVersionWord();
  for (Case c : {Case{nullptr, system}, Case{"", system}, Case{"0x80000003", 0x80000003},
                 Case{"80000003", 0x80000003}, Case{"0A280105", 0x0A280105}, Case{"0", 0},
                 Case{"0xffffffff", 0xFFFFFFFF}, Case{"1FFFFFFFF", system}, Case{"windows", system},
                 Case{"12 ", system}, Case{"-1", system}}) {
    if (c.configured == nullptr) {
#ifdef _WIN32
      lvtest::SetEnvironment("LUMIVOX_OS_VERSION", "");  // which removes it there
#else
      unsetenv("LUMIVOX_OS_VERSION");
#endif
    } else {
      lvtest::SetEnvironment("LUMIVOX_OS_VERSION", c.configured);
    }
    EXPECT_EQ(win::GetVersion(), c.word) << (c.configured != nullptr ? c.configured : "(unset)");
  }
}

}  // namespace
