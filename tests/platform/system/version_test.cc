// GetVersion: the Windows 95 word unless LUMIVOX_OS_VERSION names another.
#include "platform/system/version.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// Each case sets or clears the variable and then calls GetVersion again, so the word has to be
// read anew on every call, not kept from the first.
TEST(GetVersionTest, TheOverrideNamesTheWordAndNonsenseIsIgnored) {
  struct Case {
    const char* configured;  // null: unset
    win::DWORD word;
  };
  const win::DWORD windows95 = 0xC3B60004;
  // The digits are hexadecimal with or without 0x. "0" is a valid word, while nine digits, a sign
  // or a trailing blank give the default.
  for (Case c : {Case{nullptr, windows95}, Case{"", windows95}, Case{"0x80000003", 0x80000003},
                 Case{"80000003", 0x80000003}, Case{"0A280105", 0x0A280105}, Case{"0", 0},
                 Case{"0xffffffff", 0xFFFFFFFF}, Case{"1FFFFFFFF", windows95},
                 Case{"windows", windows95}, Case{"12 ", windows95}, Case{"-1", windows95}}) {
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
