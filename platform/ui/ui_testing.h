// Hooks for tests and automation: failures injected into the platform calls that can fail, and the
// control socket's address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

// The next `count` calls of `call` fail as the platform would fail them. Calls:
// "Shell_NotifyIconA", "SetTimer", "MessageBoxA", "Pie", "TrackPopupMenu", "LoadMenuA",
// "InsertItem" (a list row).
void InjectFailures(const std::string& call, int count);

// The control socket of this process (LUMIVOX_UI_SOCKET, else <runtime>/ui/headless-<pid>.sock).
std::string ControlSocketPath();
std::string ControlSocketPathFor(int pid);

// A default control socket in the runtime directory's ui/ and the pid in its name.
struct ListeningControlSocket {
  int pid = 0;
  std::string path;
};

// The default control sockets in the runtime directory's ui/ on which a program listens, in the
// directory's order. On the way it removes those of programs that have gone, which a program killed
// leaves behind: a socket of this user named headless-<pid>.sock that refuses a connection while
// no process <pid> exists. Other names and files are left alone. False with the reason when ui/
// cannot be opened.
bool ListeningControlSockets(std::vector<ListeningControlSocket>* found, std::string* error);

// Starts the backend now (it starts on first use otherwise); false with the reason.
bool StartBackend(std::string* error = nullptr);

}  // namespace platform::ui

struct HWND__;

namespace platform::ui {

// Pictures of what the Qt backend shows (false on the headless backend): a window as rendered, and
// an open message box (number 0: the newest).
bool SaveWindowPicture(::HWND__* hwnd, const std::string& path);
bool SaveBoxPicture(int number, const std::string& path);

}  // namespace platform::ui

namespace platform::ui {

// A picture file read back for checks: width × height pixels as 0xRRGGBB, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned> rgb;
  unsigned At(int x, int y) const { return rgb[static_cast<std::size_t>(y * width + x)]; }
};
bool LoadPicture(const std::string& path, Picture* picture);

}  // namespace platform::ui

namespace platform::ui {

// The Win32 backend's native window of framework window `hwnd` (null when it has none), for tests
// that play the user on the real windows.
namespace win32_testing {
::HWND__* NativeWindowOf(::HWND__* hwnd);
}

// The period of timer `id` of window `hwnd` in platform milliseconds; nothing when it is not armed.
std::optional<std::uint64_t> TimerPeriod(::HWND__* hwnd, std::uintptr_t id);

}  // namespace platform::ui
