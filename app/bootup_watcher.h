// The boot-up watcher: a thread of the Windows 95 service mode that waits, for the whole life of
// the controller, for two named events. The end-all event (a second process started with STOP)
// closes the receiver in order and ends the controller; the logon event (a user logged on, or a
// tray host appeared on the desktop) puts the icon back with the picture it had.
#pragma once

#include "platform/win_types.h"

class CTrayApp;

constexpr char kEndAllEventName[] = "PLSYSTRAY_END_ALL_PELLORY_APPS";
constexpr char kLogonEventName[] = "PLSYSTRAY_LOGON_EVENT";
constexpr char kAllStoppedEventName[] = "PLSYSTRAY_ALL_PELLORY_APPS_STOPPED";

// The thread's body: 1 after an ordered end (the frame has been asked to end), 0 when the events
// could not be made or a wait failed.
win::DWORD BootupWatcher(CTrayApp* app);

// Whether a boot-up watcher waits for the logon event now.
bool BootupWatcherWaits();

// The receiver's close for an ordered end: no wait for its close event, no launcher, no message.
// Always true.
win::BOOL CloseReceiverForEnd();

// Shows the icon again after a logon or a new tray host: LastIconId's picture (a second try adds it
// anew when the first is refused), or the stopped icon when none was shown. LastIconId stays.
void PutIconBack();
