// Inside the window framework: the end of the desktop session as the main window hears it, from
// SIGTERM and SIGHUP, the desktop's session manager or the control socket.
#pragma once

namespace platform::ui {

// WM_QUERYENDSESSION, then WM_ENDSESSION, then the end of the loop when the session ends (a log-off
// leaves a registered service process running). kCancelled: another program refused the shutdown,
// so the session goes on whatever the window answered.
enum class SessionEnd { kShutdown, kLogOff, kCancelled };
void EndSession(SessionEnd how);

// Has the system's own signs of the session's end (POSIX signals, the Windows console's events)
// reach EndSession from now on.
void InstallEndOfSession();

}  // namespace platform::ui
