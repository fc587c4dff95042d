// Window titles for FindWindowA across the user's processes. On Windows every frame and dialog of
// the Win32 backend is a real top-level window of its class and title, which the system itself
// shows to the other processes: nothing is published beside it.
#include "platform/ui/ui_core.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform::ui {

void PublishTitle(WindowRecord&) {}

void WithdrawTitle(WindowRecord&) {}

bool FindPublishedTitle(const char* class_name, const char* title, int* owner) {
  const ::DWORD own = ::GetCurrentProcessId();
  for (::HWND found = ::FindWindowExA(nullptr, nullptr, class_name, title); found != nullptr;
       found = ::FindWindowExA(nullptr, found, class_name, title)) {
    ::DWORD process = 0;
    if (::GetWindowThreadProcessId(found, &process) == 0 || process == own) continue;
    if (owner != nullptr) *owner = static_cast<int>(process);
    return true;
  }
  return false;
}

}  // namespace platform::ui
