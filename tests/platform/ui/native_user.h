// A user of the Win32 backend's real windows, on a thread of its own: it finds the windows as
// another program would (by class and caption) and sends them what a click or a key sends. No
// <windows.h> here, so that the framework's names stay usable beside it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/ui_testing.h"

struct HWND__;

namespace lvtest::native {

using Window = ::HWND__*;

// The visible top-level window of `class_name` (null: any) and `caption`, once it shows (a
// bounded wait); null when it never does.
Window WaitForWindow(const char* class_name, const char* caption);
Window Item(Window dialog, int id);
std::string Text(Window window);
// As typing sets it: the edit reports EN_CHANGE.
void SetText(Window window, const std::string& text);
// The button reports BN_CLICKED, as a mouse click makes it.
bool Click(Window dialog, int id);
void PostKeyDown(Window window, unsigned virtual_key);
void PostClose(Window window);
std::intptr_t Send(Window window, unsigned message, std::uintptr_t wparam, std::intptr_t lparam);
void Post(Window window, unsigned message, std::uintptr_t wparam, std::intptr_t lparam);
unsigned RegisteredMessage(const char* name);

// A progress bar's position and upper end.
int ProgressPosition(Window bar);
int ProgressUpper(Window bar);

// The client area of `window` as it is drawn now (BitBlt from its device context); empty when it
// cannot be read.
platform::ui::Picture Capture(Window window);

// Whether the notification area knows icon `uid` of `window` (a native NIM_MODIFY succeeds).
bool TrayKnowsIcon(Window window, unsigned uid);

inline constexpr unsigned kEscape = 0x1B, kReturn = 0x0D, kUp = 0x26, kDown = 0x28;

}  // namespace lvtest::native
