// The controller's registration with the receiver's client library and the one callback through
// which the library reports channel-scan progress and end, disk-space warnings and the failure to
// select a compatible broadcaster.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win_types.h"
#include "sim/client/lvox_rcvr.h"

// The notification codes, result flags and progress record are the client library's
// (sim/client/lvox_rcvr.h).

// The handle DRRegister gave; null while not registered.
extern std::atomic<LVOX_HANDLE> NotificationHandle;
// Set by every scan-progress notification, cleared by the scan's end.
extern std::atomic<bool> ScanInProgress;
// Set while UnregisterNotificationsAtEnd runs: nobody is there to answer what a notification would
// ask of the user.
extern std::atomic<bool> NotificationsEnding;

// Registers with the library and installs the callback; shows 57670 (always) on failure.
win::BOOL RegisterNotifications();
// The result of DRUnregister, or 0 when nothing was registered; the handle is null afterwards.
std::int32_t UnregisterNotifications();
// The same at an end that nobody is there to watch (the end of the session, the ordered end that
// another program asks for): the callback may sit in a box that nobody will answer, so the boxes
// of notifications, those open and those that come meanwhile, close unanswered.
std::int32_t UnregisterNotificationsAtEnd();
// The library's callback, from the library's own thread; always 1.
std::uint32_t OnReceiverNotification(std::uint32_t code, void* data);
// The verdict messages of a finished scan.
void ReportScanResult(std::uint32_t flags);
