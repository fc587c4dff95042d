// The Win32 backend, shared by its two files: the loop, frames, tray icons, menus and message
// boxes (win32_backend_win.cc) and the dialogs with their controls (win32_dialog_win.cc). As with
// Qt, the framework's own loop stays the master: it lets Windows dispatch its messages while it
// waits, and every native window reports its user's actions back as tasks on the framework's
// queue, so that handlers never run inside a native window procedure that has not returned.
//
// Internal to the backend (not a contract header): it includes <windows.h>, after the framework's
// headers, whose names its macros would otherwise rewrite. Code below it therefore writes the
// native constants (WM_COMMAND, IDOK, ...) and never `win::` names that are also macros.
#pragma once

#include "platform/ui/ui_core.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace platform::ui::win32 {

// The framework's handles and the native ones are different numbers: a record keeps its native
// window in `view`.
inline ::HWND NativeOf(const WindowRecord& record) {
  return static_cast<::HWND>(record.view);
}

// The framework's texts are UTF-8; the native windows take them as UTF-16 through the wide
// functions, since the ANSI ones would read them in the system's code page.
std::wstring Wide(std::string_view text);
std::string Utf8(std::wstring_view text);

// The native window that shows record `hwnd`, or null.
::HWND NativeWindow(win::HWND hwnd);

// Reports a platform call that failed, with its last error, on standard error and in the trace.
void ReportFailure(const char* call, const std::string& what);

// A native icon made from an icon resource (cached for the process); null when there is none.
::HICON NativeIcon(win::UINT id, bool small);

class Win32Backend : public Backend {
 public:
  Win32Backend();
  ~Win32Backend() override;
  bool ok() const { return wake_ != nullptr && hidden_ != nullptr; }

  const char* Name() const override { return "win32"; }
  void Wake() override;
  void WaitForWork(std::optional<std::uint64_t> deadline_ms, std::uint32_t seen) override;

  void TopLevelCreated(WindowRecord& record) override;
  void WindowChanged(WindowRecord& record) override;
  void TopLevelDestroyed(WindowRecord& record) override;
  void Repaint(WindowRecord& record) override;

  bool TrayAvailable() override;
  void TraySync(win::HWND hwnd, win::UINT uid) override;
  void BoxSync(int number) override;
  bool MenuOpen(OpenMenu& open) override;
  void MenuClose(OpenMenu& open) override;
  win::POINT CursorPos() override;
  win::RECT WorkArea() override;
  void WaitCursor(bool on) override;

  // The framework's window that native window `native` shows, or null.
  win::HWND CoreOf(::HWND native) const;

  static Win32Backend* Current();

 private:
  static LRESULT CALLBACK FrameProc(::HWND native, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK HiddenProc(::HWND native, UINT message, WPARAM wparam, LPARAM lparam);
  static INT_PTR CALLBACK DialogProc(::HWND native, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK PaintedStaticProc(::HWND native, UINT message, WPARAM wparam,
                                            LPARAM lparam);

  bool RegisterFrameClass(const std::string& name);
  void CreateFrame(WindowRecord& record);
  void CreateDialogWindow(WindowRecord& record);
  void PrepareControl(WindowRecord& dialog, WindowRecord& control);
  // Shows the record's state in its native window; `syncing_` keeps the notifications that the
  // changes raise from coming back as the user's actions.
  void Refresh(WindowRecord& record);
  void RefreshControl(WindowRecord& control);
  void TrackMenu(OpenMenu* open);
  bool DialogMessage(MSG& msg);
  LRESULT OnFrameMessage(::HWND native, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR OnDialogMessage(::HWND native, UINT message, WPARAM wparam, LPARAM lparam);

  ::HANDLE wake_ = nullptr;
  ::HWND hidden_ = nullptr;  // message-only: the wake-ups' and the menus' messages
  UINT taskbar_created_ = 0;
  std::set<std::string> frame_classes_;
  std::map<::HWND, win::HWND> core_of_;  // every native top-level window and control we made
  std::set<std::pair<win::HWND, win::UINT>> icons_shown_;
  struct ShownBox;
  std::map<int, std::shared_ptr<ShownBox>> boxes_;
  int syncing_ = 0;
};

}  // namespace platform::ui::win32
