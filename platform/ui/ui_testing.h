// Hooks for tests and automation: failures injected into the platform calls that can fail, and the
// control socket's address.
#pragma once

#include <string>

namespace platform::ui {

// The next `count` calls of `call` fail as the platform would fail them. Calls: "Shell_NotifyIconA",
// "SetTimer", "MessageBoxA", "Pie", "TrackPopupMenu", "LoadMenuA".
void InjectFailures(const std::string& call, int count);

// The control socket of this process (LUMIVOX_UI_SOCKET, else <runtime>/ui/headless-<pid>.sock).
std::string ControlSocketPath();
std::string ControlSocketPathFor(int pid);

// Starts the backend now (it starts on first use otherwise); false with the reason.
bool StartBackend(std::string* error = nullptr);

}  // namespace platform::ui
