// The controller's registration with the receiver's client library and the one callback through
// which the library reports channel-scan progress and end, disk-space warnings and the failure to
// select a compatible broadcaster.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win_types.h"
#include "receiver/library/receiver_library.h"

// The notification codes, result flags and progress record are the client library's
// (receiver/library/lvox_rcvr.h).
//
// The callback runs without anyone to hand it the frame: it reaches the frame alive now through
// FrameHub(), and does nothing of the frame's while there is none.

// The handle DRRegister gave is NotificationHandle (receiver/library/receiver_library.h); the scan
// flags that the callback writes, and NotificationsEnding, which UnregisterNotificationsAtEnd sets
// while it runs, are the controller's module-wide state (hub/controller_state.h).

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
