/*
 * Checks module loading, entry point lookup and release, and the service registration reached
 * through a looked-up entry point. On the passing path each successful load is paired with a
 * FreeLibrary, which the second test depends on: its handle becomes invalid only if no other load
 * still holds the module.
 */
#include "platform/module/module.h"

#include <gtest/gtest.h>

#include "platform/process/process.h"

namespace {

using RegisterServiceProcessFunction = win::DWORD (*)(win::DWORD, win::DWORD);

TEST(ModuleTableTest, KernelNamesLoadInTheirWindowsSpellings) {
  for (const char* name :
       {"KERNEL32.DLL", "kernel32.dll", "Kernel32", "C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL"}) {
    SCOPED_TRACE(name);
    win::HMODULE module = win::LoadLibraryA(name);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(win::GetProcAddress(module, "RegisterServiceProcess"), nullptr);
    EXPECT_TRUE(win::FreeLibrary(module));
  }
}

TEST(ModuleTableTest, UnknownModulesAndEntryPointsFail) {
  EXPECT_EQ(win::LoadLibraryA("USER32.DLL"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND);

  win::HMODULE module = win::LoadLibraryA("KERNEL32.DLL");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(win::GetProcAddress(module, "registerserviceprocess"), nullptr);  // names are exact
  // The last error is read straight after the failing call, before another call can replace it.
  EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(win::FreeLibrary(module));
  // The last FreeLibrary leaves the handle invalid.
  EXPECT_EQ(win::GetProcAddress(module, "RegisterServiceProcess"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(win::FreeLibrary(module));
}

TEST(ModuleTableTest, RegistrationIsRecordedForTheEndOfTheSession) {
  win::HMODULE module = win::LoadLibraryA("KERNEL32.DLL");
  ASSERT_NE(module, nullptr);
  auto register_service_process = reinterpret_cast<RegisterServiceProcessFunction>(
      win::GetProcAddress(module, "RegisterServiceProcess"));
  ASSERT_NE(register_service_process, nullptr);
  // The registration belongs to the whole process, so this needs a start with nothing registered.
  EXPECT_FALSE(platform::IsServiceProcessRegistered());

  // Process id 0 means the caller, as the next check shows.
  EXPECT_EQ(register_service_process(0, win::RSP_SIMPLE_SERVICE), 1u);
  EXPECT_TRUE(platform::IsServiceProcessRegistered());
  // The caller's real id reaches the same registration. Clearing it here lets the final check show
  // that the refused calls registered nothing.
  EXPECT_EQ(register_service_process(win::GetCurrentProcessId(), win::RSP_UNREGISTER_SERVICE), 1u);
  EXPECT_FALSE(platform::IsServiceProcessRegistered());

  // Another process, or a type that does not exist, changes nothing.
  EXPECT_EQ(register_service_process(win::GetCurrentProcessId() + 1, win::RSP_SIMPLE_SERVICE), 0u);
  EXPECT_EQ(register_service_process(0, 7), 0u);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(platform::IsServiceProcessRegistered());
  EXPECT_TRUE(win::FreeLibrary(module));
}

}  // namespace
