/*
 * Finds windows by class and caption and drives them with ordinary window messages, then reads
 * back their text, progress and pixels. A handle from WaitForWindow or Item is what the other
 * functions work on. Sent messages return once the window has handled them, while posted keys,
 * closes and messages return at once, so a caller must wait for their effect.
 */
#include "tests/platform/ui/native_user.h"

#include "tests/support/test_support.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

namespace lvtest::native {

Window WaitForWindow(const char* class_name, const char* caption) {
  ::HWND found = nullptr;
  Eventually([&] {
    found = ::FindWindowA(class_name, caption);
    return found != nullptr && ::IsWindowVisible(found);
  });
  // Looks once more, since the wait may have run out with a window found but still hidden; such a
  // window counts as not found.
  return found != nullptr && ::IsWindowVisible(found) ? found : nullptr;
}

Window Item(Window dialog, int id) {
  return ::GetDlgItem(dialog, id);
}

std::string Text(Window window) {
  // Holds at most 1023 characters and the terminator; a longer text comes back cut.
  char text[1024] = {};
  ::GetWindowTextA(window, text, sizeof text);
  return text;
}

void SetText(Window window, const std::string& text) {
  ::SetWindowTextA(window, text.c_str());
}

bool Click(Window dialog, int id) {
  ::HWND button = ::GetDlgItem(dialog, id);
  if (button == nullptr) return false;
  ::SendMessageA(button, BM_CLICK, 0, 0);
  return true;
}

void PostKeyDown(Window window, unsigned virtual_key) {
  ::PostMessageA(window, WM_KEYDOWN, virtual_key, 1);
}

void PostClose(Window window) {
  ::PostMessageA(window, WM_CLOSE, 0, 0);
}

std::intptr_t Send(Window window, unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
  return ::SendMessageA(window, message, wparam, lparam);
}

void Post(Window window, unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
  ::PostMessageA(window, message, wparam, lparam);
}

unsigned RegisteredMessage(const char* name) {
  return ::RegisterWindowMessageA(name);
}

int ProgressPosition(Window bar) {
  return static_cast<int>(::SendMessageA(bar, PBM_GETPOS, 0, 0));
}

int ProgressUpper(Window bar) {
  return static_cast<int>(::SendMessageA(bar, PBM_GETRANGE, FALSE, 0));
}

platform::ui::Picture Capture(Window window) {
  platform::ui::Picture picture;
  ::RECT client{};
  if (!::GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) return picture;
  const int width = client.right, height = client.bottom;
  ::HDC screen = ::GetDC(window);
  if (screen == nullptr) return picture;
  ::HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the bitmap's rows run from the top down, so the first pixel copied out
  // is the top left one.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  ::HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (memory != nullptr && bitmap != nullptr) {
    ::HGDIOBJ before = ::SelectObject(memory, bitmap);
    // GDI may batch the copy, so the flush has to come before the bits are read directly.
    if (::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY)) {
      ::GdiFlush();
      const auto* pixels = static_cast<const ::DWORD*>(bits);
      picture.width = width;
      picture.height = height;
      // Rows of 32-bit pixels need no padding, so the bitmap is one unbroken run of width times
      // height values.
      picture.rgb.assign(pixels, pixels + static_cast<std::size_t>(width) * height);
      for (unsigned& c : picture.rgb) c &= 0xFFFFFF;  // the DIB's 0xAARRGGBB
    }
    ::SelectObject(memory, before);
  }
  // The bitmap was deselected above, as one still selected into a device context cannot be
  // deleted.
  if (bitmap != nullptr) ::DeleteObject(bitmap);
  if (memory != nullptr) ::DeleteDC(memory);
  ::ReleaseDC(window, screen);
  return picture;
}

bool TrayKnowsIcon(Window window, unsigned uid) {
  NOTIFYICONDATAA probe{};
  probe.cbSize = sizeof probe;
  probe.hWnd = window;
  probe.uID = uid;
  probe.uFlags = NIF_TIP;
  return ::Shell_NotifyIconA(NIM_MODIFY, &probe) != FALSE;
}

}  // namespace lvtest::native
