// The settings store of the product family: typed values under the product key
// HKEY_LOCAL_MACHINE\SOFTWARE\Brenmoor\Lumivox Receiver, with every item access of every instance
// in every process serialised by the named mutex "PLRegistryAccessLockName".
//
// The typed operations read the key path and value name from m_KeyPath and m_ValueName and take no
// lock; the item operations fill those buffers and hold the lock around one typed operation. The
// buffers belong to the object, so one object serves one item access at a time.
//
// Every operation returns 1 for done and 0 for not done, with the reason in the error code (codes
// below); a success leaves the code as it was.
#pragma once

#include "platform/win_types.h"
#include "shared/config/config_item.h"
#include "shared/diag/cx_logging_object.h"

constexpr unsigned long PL_REGISTRY_NO_ERROR = 0x6000562C;
constexpr unsigned long PL_REGISTRY_SET_VALUE_FAILED = 0x6000562D;
constexpr unsigned long PL_REGISTRY_CREATE_KEY_FAILED = 0x6000562E;
constexpr unsigned long PL_REGISTRY_INVALID_PARAMETERS = 0x6000562F;
constexpr unsigned long PL_REGISTRY_BUFFER_TOO_SMALL = 0x60005630;
constexpr unsigned long PL_REGISTRY_GET_VALUE_FAILED = 0x60005631;
constexpr unsigned long PL_REGISTRY_OPEN_KEY_FAILED = 0x60005632;
constexpr unsigned long PL_REGISTRY_LOCK_FAILED = 0x60005633;
constexpr unsigned long PL_REGISTRY_UNLOCK_FAILED = 0x60005634;

class CPLRegistryAccess : public CXLoggingObject {
 public:
  static constexpr int kNameSize = 255;

  // Creates or opens the named mutex. Without it every later Lock fails.
  CPLRegistryAccess();
  ~CPLRegistryAccess() override;
  CPLRegistryAccess(const CPLRegistryAccess&) = delete;
  CPLRegistryAccess& operator=(const CPLRegistryAccess&) = delete;

  // Waits without limit. A mutex whose owner died while holding it counts as not acquired, and is
  // released again, so that the next access finds it free.
  int Lock();
  int Unlock();

  // Typed operations on m_KeyPath\m_ValueName (size in bytes, the caller's buffer).
  int SetDwordKey(unsigned long size, void* buffer);
  int SetStringKey(unsigned long size, void* buffer);
  // Writes the buffer up to and including its first pair of zero bytes.
  int SetMultiStringKey(unsigned long size, void* buffer);
  // A number stored as a short text is first rewritten as a number, where the store may be written.
  int GetDwordKey(unsigned long size, void* buffer);
  int GetStringKey(unsigned long size, void* buffer);
  int GetMultiStringKey(unsigned long size, void* buffer);

  // Item operations: reserved is not used (pass 0). An identifier that the item table does not have
  // for the direction gives 0 without touching the registry or the error code.
  int GetItemRegistry(ConfigItemId itemId, unsigned long reserved, unsigned long size,
                      void* buffer);
  int SetItemRegistry(ConfigItemId itemId, unsigned long reserved, unsigned long size, void* data);

  // The launcher list "Launcher0", "Launcher1", ... below "\PLLAUNCHER" (which must exist),
  // compared without regard to the case of A to Z. They take no lock.
  int AddLauncherEntry(const char* commandLine);
  int RemoveLauncherEntry(const char* commandLine);
  int FindLauncherEntry(const char* commandLine);
  int CompactLauncherEntries();

  const char* KeyPath() const { return m_KeyPath; }
  const char* ValueName() const { return m_ValueName; }

 protected:
  // A derived class aims the typed operations by filling these, as the item operations do.
  char m_ValueName[kNameSize];
  char m_KeyPath[kNameSize];

 private:
  int SetError(unsigned long code);
  // type is the registry value type of the operation (REG_DWORD, REG_SZ or REG_MULTI_SZ).
  int SetTypedValue(win::DWORD type, unsigned long size, void* buffer);
  int GetTypedValue(win::DWORD type, unsigned long size, void* buffer);

  win::HANDLE m_hMutex;
};
