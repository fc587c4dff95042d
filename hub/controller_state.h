// The controller's module-wide state that several subsystems read and write: where the receiver is
// in its life, and the flags of the channel scan. Written from the user-interface thread, the
// boot-up watcher's thread and the notification callback, hence atomic; no lock spans two of them.
#pragma once

#include <atomic>

enum class ReceiverStateValue : int { Starting = 0, Running = 1, Stopped = 2, Ending = 3 };

// Stopped until the first start; Ending is final.
extern std::atomic<ReceiverStateValue> ReceiverState;

// Whether a channel scan that the receiver starts by itself shows its progress dialog.
extern std::atomic<bool> ShowScanProgress;
// Set by every scan-progress notification, cleared by the scan's end.
extern std::atomic<bool> ScanInProgress;
// Set while the notifications are given up at an end that nobody watches: nobody is there to
// answer what a notification would ask of the user.
extern std::atomic<bool> NotificationsEnding;
