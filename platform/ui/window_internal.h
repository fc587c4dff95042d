// Helpers of the window classes: reading a window record and changing it on the user-interface
// thread.
#pragma once

#include <string>
#include <utility>

#include "platform/last_error.h"
#include "platform/ui/ui_core.h"

namespace win::detail {

template <class Fn>
auto WithRecord(HWND hwnd, Fn fn) -> decltype(fn(std::declval<platform::ui::WindowRecord&>())) {
  platform::ui::Core& core = platform::ui::TheCore();
  std::lock_guard lock(core.mutex);
  platform::ui::WindowRecord* record = platform::ui::FindWindowRecord(hwnd);
  if (record == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return decltype(fn(std::declval<platform::ui::WindowRecord&>())){};
  }
  return fn(*record);
}

// Changes a window on the user-interface thread (waiting for it there when called from another
// thread) and lets the backend show the change when `fn` reports one.
template <class Fn>
void ChangeWindow(HWND hwnd, Fn fn) {
  platform::ui::RunOnUiThread([&] {
    platform::ui::Core& core = platform::ui::TheCore();
    bool changed = false;
    platform::ui::WindowRecord* record = nullptr;
    {
      std::lock_guard lock(core.mutex);
      record = platform::ui::FindWindowRecord(hwnd);
      if (record == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return;
      }
      changed = fn(*record);
    }
    if (changed) {
      if (core.backend) core.backend->WindowChanged(*record);
      platform::ui::NotifyChanged();
    }
  });
}

HWND CreateWindowRecord(platform::ui::WindowKind kind, std::string class_name, std::string text,
                        DWORD style, RECT rect, HWND parent, int id, CWnd* object);
void RemoveWindowRecord(HWND hwnd);
std::string Describe(const platform::ui::WindowRecord& record);

}  // namespace win::detail
