// The controller's binding of the receiver's client library (libLvoxRcvr.so, the Windows
// LvoxRcvr.dll): the nine functions it calls, reached through one process-wide table.
//
// The table is bound at link time to the library's exports, as a Windows program binds a DLL it
// imports; nothing is looked up at run time, so a controller without the library does not start.
// Tests replace the table to stand in for the library (a handle ValidateHDR refuses, counters that
// cannot be read) without a receiver process.
#pragma once

#include <atomic>
#include <cstdint>

#include "receiver/library/lvox_rcvr.h"

struct ReceiverLibrary {
  LVOX_HANDLE (*DRRegister)(std::uint32_t client_id, std::uint32_t* status);
  std::int32_t (*DRGlobalNotification)(LVOX_HANDLE handle, std::uint32_t flags,
                                       LVOX_NOTIFY_CALLBACK callback);
  std::int32_t (*DRUnregister)(LVOX_HANDLE handle, std::uint32_t* status);
  std::int32_t (*DRGlobalStatusGetNoStreamByteRcvd)(LVOX_HANDLE handle, std::uint32_t* count);
  std::int32_t (*DRGlobalStatusGetNoFileLost)(LVOX_HANDLE handle, std::uint32_t* count);
  std::int32_t (*DRGlobalStatusGetNoFileRcvd)(LVOX_HANDLE handle, std::uint32_t* count);
  std::int32_t (*DRGlobalStatusGetBER)(LVOX_HANDLE handle, float* ber);
  std::int32_t (*DRGetMinFreeDiskSpace)(LVOX_HANDLE handle, std::uint32_t* megabytes);
  std::int32_t (*ValidateHDR)(LVOX_HANDLE handle);
};

// The handle DRRegister gave the controller; null while not registered. Receiver control
// registers and unregisters; the scan commands and the dialogs pass it to the library.
extern std::atomic<LVOX_HANDLE> NotificationHandle;

// The client id the controller registers with.
constexpr std::uint32_t kControllerClientId = 8992;
// The flag that asks DRGlobalNotification for the global notifications.
constexpr std::uint32_t kGlobalNotificationFlags = 1;

// The table in force: the linked library's, unless a test replaced it.
const ReceiverLibrary& TheReceiverLibrary();
// The linked library's own table.
const ReceiverLibrary& LinkedReceiverLibrary();
// Replaces the table for the rest of the process (nullptr restores the linked one). The table must
// outlive its use; set it before the threads that call the library start.
void SetReceiverLibrary(const ReceiverLibrary* library);
