// Inside the window framework: the desktop's tray host as the backends see it come and go.
//
// As on Windows when the taskbar is created again, a new tray host knows nothing of the icons the
// previous one showed: their records are dropped, so that a program's next NIM_MODIFY fails and its
// NIM_ADD shows the icon anew, and every top-level window of the process hears the registered
// message "TaskbarCreated".
#pragma once

namespace platform::ui {

// A tray host now owns the notification area (any thread).
void TrayHostAppeared();
// The tray host went away: its icons are gone, and the notification area refuses icons until the
// next one appears (the headless backend; a desktop's backend asks the desktop).
void TrayHostVanished();
bool TrayHostPresent();

}  // namespace platform::ui
