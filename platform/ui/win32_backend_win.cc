// The Win32 backend's loop, frames, tray icons, menus and message boxes. The framework keeps its
// records; this file gives each a native counterpart: a frame is a real top-level window of its
// class and title (so that FindWindowA of other processes finds it), a tray icon is added through
// Shell_NotifyIconA, a popup menu is tracked with TrackPopupMenu, and a message box is MessageBoxA
// on a thread of its own, so that the framework's loop goes on while the user reads it.
#include "platform/ui/win32_backend.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/ui/application.h"
#include "platform/ui/tray_host.h"
#include "platform/ui/ui_testing.h"
#include "platform/ui/window.h"

namespace platform::ui::win32 {
namespace {

static_assert(sizeof(win::DWORD) == 4 && sizeof(::DWORD) == 4);
static_assert(sizeof(win::WPARAM) == sizeof(::WPARAM) && sizeof(win::LPARAM) == sizeof(::LPARAM));
static_assert(sizeof(win::LRESULT) == sizeof(::LRESULT));

constexpr UINT kTrayCallback = WM_APP + 1;  // wParam: the icon's uid, lParam: the mouse message
constexpr UINT kShowMenu = WM_APP + 2;      // lParam: the OpenMenu to track
constexpr char kHiddenClass[] = "LumivoxWin32Backend";

Win32Backend* g_backend = nullptr;

std::string LastErrorText(::DWORD error) {
  char* text = nullptr;
  ::DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string out = n != 0 && text != nullptr ? std::string(text, n) : "";
  if (text != nullptr) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
    out.pop_back();
  return "error " + std::to_string(error) + (out.empty() ? "" : " (" + out + ")");
}

// The colour of an image pixel as a 32-bit DIB holds it (blue in the low byte).
::DWORD DibPixel(const win::res::Image& image, int x, int y) {
  // COLORREF is 0x00BBGGRR; the DIB wants 0xAARRGGBB.
  const win::COLORREF c = image.Color(x, y);
  return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// A top-down 32-bit DIB section of `image`, with transparent pixels black (as an icon's colour
// part needs them).
::HBITMAP MakeDib(const win::res::Image& image) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = image.width;
  info.bmiHeader.biHeight = -image.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  ::HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) {
    ReportFailure("CreateDIBSection", "a picture");
    return nullptr;
  }
  auto* pixels = static_cast<::DWORD*>(bits);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      pixels[y * image.width + x] = image.Transparent(x, y) ? 0 : DibPixel(image, x, y);
    }
  }
  return bitmap;
}

}  // namespace

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

::HWND NativeWindow(win::HWND hwnd) {
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  WindowRecord* record = FindWindowRecord(hwnd);
  return record != nullptr ? NativeOf(*record) : nullptr;
}

void ReportFailure(const char* call, const std::string& what) {
  std::string line =
      std::string(call) + " failed for " + what + ": " + LastErrorText(::GetLastError());
  std::fprintf(stderr, "lumivox-ui: %s\n", line.c_str());
  std::fflush(stderr);
  Trace(line);
}

::HICON NativeIcon(win::UINT id, bool small) {
  static std::mutex mutex;
  static std::map<std::pair<win::UINT, bool>, ::HICON> made;
  std::lock_guard lock(mutex);
  if (auto it = made.find({id, small}); it != made.end()) return it->second;
  const win::res::IconResource* resource = Resources().FindIcon(id);
  if (resource == nullptr) return nullptr;
  const win::res::Image& image = small ? resource->small : resource->large;
  // The mask: one bit a pixel, rows padded to 16 bits, set where the icon is transparent.
  const int stride = (image.width + 15) / 16 * 2;
  std::vector<BYTE> mask(static_cast<std::size_t>(stride * image.height), 0);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.Transparent(x, y))
        mask[static_cast<std::size_t>(y * stride + x / 8)] |= static_cast<BYTE>(0x80 >> (x % 8));
    }
  }
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = ::CreateBitmap(image.width, image.height, 1, 1, mask.data());
  info.hbmColor = MakeDib(image);
  ::HICON icon =
      info.hbmMask != nullptr && info.hbmColor != nullptr ? ::CreateIconIndirect(&info) : nullptr;
  if (icon == nullptr) ReportFailure("CreateIconIndirect", "icon " + std::to_string(id));
  if (info.hbmMask != nullptr) ::DeleteObject(info.hbmMask);
  if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
  made[{id, small}] = icon;
  return icon;
}

::HBITMAP NativeBitmap(win::UINT id) {
  const win::res::BitmapResource* resource = Resources().FindBitmap(id);
  return resource != nullptr ? MakeDib(resource->image) : nullptr;
}

// --- The backend and its loop ----------------------------------------------------------------

Win32Backend::Win32Backend() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS |
                   ICC_STANDARD_CLASSES;
  if (!::InitCommonControlsEx(&controls)) ReportFailure("InitCommonControlsEx", "the dialogs");
  wake_ = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (wake_ == nullptr) ReportFailure("CreateEventA", "the loop's wake-up");
  WNDCLASSA hidden{};
  hidden.lpfnWndProc = HiddenProc;
  hidden.hInstance = ::GetModuleHandleA(nullptr);
  hidden.lpszClassName = kHiddenClass;
  if (::RegisterClassA(&hidden) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    ReportFailure("RegisterClassA", kHiddenClass);
  }
  hidden_ = ::CreateWindowExA(0, kHiddenClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              hidden.hInstance, nullptr);
  if (hidden_ == nullptr) ReportFailure("CreateWindowExA", "the backend's message window");
  // Explorer broadcasts it to every top-level window when the taskbar (and its notification area)
  // is created again: the icons it showed are gone.
  taskbar_created_ = ::RegisterWindowMessageA("TaskbarCreated");
  if (taskbar_created_ == 0) ReportFailure("RegisterWindowMessageA", "TaskbarCreated");
  g_backend = this;
}

Win32Backend::~Win32Backend() {
  g_backend = nullptr;
  if (hidden_ != nullptr) ::DestroyWindow(hidden_);
  if (wake_ != nullptr) ::CloseHandle(wake_);
}

Win32Backend* Win32Backend::Current() {
  return g_backend;
}

win::HWND Win32Backend::CoreOf(::HWND native) const {
  auto it = core_of_.find(native);
  return it == core_of_.end() ? nullptr : it->second;
}

void Win32Backend::Wake() {
  if (wake_ != nullptr) ::SetEvent(wake_);
}

void Win32Backend::WaitForWork(std::optional<std::uint64_t> deadline_ms, std::uint32_t seen) {
  ::DWORD timeout = INFINITE;
  if (deadline_ms) {
    std::uint64_t now = ClockNowMs();
    std::optional<std::int64_t> ns =
        now >= *deadline_ms ? std::optional<std::int64_t>(0) : RealTimeoutNs(*deadline_ms - now);
    if (ns) timeout = static_cast<::DWORD>(std::min<std::int64_t>(*ns / 1000000 + 1, INFINITE - 1));
  }
  // The fake clock moves without a wake-up of its own: look at the deadline again now and then.
  if (ClockChangeWord() != nullptr) timeout = std::min<::DWORD>(timeout, 20);
  if (TheCore().queue_word.load() == seen && timeout != 0) {
    ::DWORD woke =
        ::MsgWaitForMultipleObjectsEx(1, &wake_, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woke == WAIT_FAILED) {
      ReportFailure("MsgWaitForMultipleObjectsEx", "the message loop");
      ::Sleep(10);
    }
  }
  // What is there now, and no more, so that the framework's queue is looked at between.
  MSG msg;
  for (int handled = 0; handled < 64 && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++handled) {
    if (msg.message == WM_QUIT) {
      win::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (DialogMessage(msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

win::POINT Win32Backend::CursorPos() {
  ::POINT at{};
  if (!::GetCursorPos(&at)) ReportFailure("GetCursorPos", "the popup menu's place");
  return {at.x, at.y};
}

win::RECT Win32Backend::WorkArea() {
  ::RECT area{};
  if (!::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0)) {
    ReportFailure("SystemParametersInfoA", "the work area");
    return Backend::WorkArea();
  }
  return {area.left, area.top, area.right, area.bottom};
}

void Win32Backend::WaitCursor(bool on) {
  ::SetCursor(::LoadCursorA(nullptr, on ? IDC_WAIT : IDC_ARROW));
}

// --- Frames ----------------------------------------------------------------------------------

bool Win32Backend::RegisterFrameClass(const std::string& name) {
  if (frame_classes_.count(name) != 0) return true;
  WNDCLASSA frame{};
  frame.lpfnWndProc = FrameProc;
  frame.hInstance = ::GetModuleHandleA(nullptr);
  frame.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  frame.hbrBackground = reinterpret_cast<::HBRUSH>(COLOR_WINDOW + 1);
  frame.lpszClassName = name.c_str();
  if (::RegisterClassA(&frame) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    ReportFailure("RegisterClassA", "window class " + Quote(name));
    return false;
  }
  frame_classes_.insert(name);
  return true;
}

void Win32Backend::CreateFrame(WindowRecord& record) {
  std::string class_name, title;
  win::RECT rect;
  {
    std::lock_guard lock(TheCore().mutex);
    class_name = record.class_name.empty() ? std::string("LumivoxFrame") : record.class_name;
    title = record.text;
    rect = record.rect;
  }
  if (!RegisterFrameClass(class_name)) return;
  ::HWND native = ::CreateWindowExA(0, class_name.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW,
                                    rect.left, rect.top, std::max<LONG>(rect.right - rect.left, 1),
                                    std::max<LONG>(rect.bottom - rect.top, 1), nullptr, nullptr,
                                    ::GetModuleHandleA(nullptr), nullptr);
  if (native == nullptr) {
    ReportFailure("CreateWindowExA", "window " + Quote(title));
    return;
  }
  core_of_[native] = record.hwnd;
  {
    std::lock_guard lock(TheCore().mutex);
    record.view = native;
  }
}

void Win32Backend::TopLevelCreated(WindowRecord& record) {
  if (record.kind == WindowKind::kDialog) {
    CreateDialogWindow(record);
  } else if (record.kind == WindowKind::kFrame) {
    CreateFrame(record);
  }
  Refresh(record);
}

void Win32Backend::WindowChanged(WindowRecord& record) {
  Refresh(record);
}

void Win32Backend::Repaint(WindowRecord& record) {
  if (::HWND native = NativeOf(record)) ::InvalidateRect(native, nullptr, TRUE);
}

void Win32Backend::TopLevelDestroyed(WindowRecord& record) {
  ::HWND native = NativeOf(record);
  if (native == nullptr) return;
  {
    std::lock_guard lock(TheCore().mutex);
    for (win::HWND child : record.children) {
      if (WindowRecord* c = FindWindowRecord(child)) {
        core_of_.erase(NativeOf(*c));
        c->view = nullptr;
      }
    }
    record.view = nullptr;
  }
  core_of_.erase(native);
  if (!::DestroyWindow(native)) ReportFailure("DestroyWindow", Quote(record.text));
}

LRESULT CALLBACK Win32Backend::FrameProc(::HWND native, UINT message, WPARAM wparam,
                                         LPARAM lparam) {
  Win32Backend* self = Current();
  if (self == nullptr) return ::DefWindowProcA(native, message, wparam, lparam);
  return self->OnFrameMessage(native, message, wparam, lparam);
}

LRESULT Win32Backend::OnFrameMessage(::HWND native, UINT message, WPARAM wparam, LPARAM lparam) {
  const win::HWND hwnd = CoreOf(native);
  if (hwnd == nullptr) return ::DefWindowProcA(native, message, wparam, lparam);
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    // The new notification area knows none of the icons: the framework forgets them too and tells
    // its windows, which add theirs anew.
    icons_shown_.clear();
    TrayHostAppeared();
    return 0;
  }
  win::CWnd* main = win::AfxGetMainWnd();
  const bool is_main = main != nullptr && main->m_hWnd == hwnd;
  switch (message) {
    case kTrayCallback: {
      const win::UINT uid = static_cast<win::UINT>(wparam);
      const win::UINT mouse = LOWORD(lparam);
      PostTask([uid, mouse] { UserTrayMouse(uid, {mouse}); });
      return 0;
    }
    case WM_QUERYENDSESSION:
      // Windows asks every top-level window, synchronously; each answers for itself.
      Trace(std::string("end of session: the session ends") +
            ((lparam & ENDSESSION_LOGOFF) != 0 ? " (log-off)" : ""));
      return win::SendMessageA(hwnd, message, wparam, lparam) != 0 ? TRUE : FALSE;
    case WM_ENDSESSION:
      win::SendMessageA(hwnd, message, wparam, lparam);
      // Windows may end the process once the main window has returned: the loop ends now, unless
      // a registered service process lives through the log-off.
      if (is_main && wparam != FALSE &&
          ((lparam & ENDSESSION_LOGOFF) == 0 || !win::SurvivesLogoff()))
        win::PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      // The framework's window decides, as for any close box; its destruction removes this one.
      win::PostMessageA(hwnd, message, 0, 0);
      return 0;
    default:
      return ::DefWindowProcA(native, message, wparam, lparam);
  }
}

// --- Tray icons ------------------------------------------------------------------------------

bool Win32Backend::TrayAvailable() {
  // Explorer's notification area; under Wine it is there whether or not an XEmbed tray shows it.
  return ::FindWindowA("Shell_TrayWnd", nullptr) != nullptr;
}

void Win32Backend::TraySync(win::HWND hwnd, win::UINT uid) {
  const auto key = std::make_pair(hwnd, uid);
  TrayRecord record;
  bool exists;
  {
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    auto it = core.tray.find(key);
    exists = it != core.tray.end();
    if (exists) record = it->second;
  }
  const bool shown = icons_shown_.count(key) != 0;
  ::HWND native = NativeWindow(hwnd);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = native != nullptr ? native : hidden_;
  data.uID = uid;
  if (!exists) {
    if (!shown) return;
    icons_shown_.erase(key);
    if (!::Shell_NotifyIconW(NIM_DELETE, &data)) ReportFailure("Shell_NotifyIconW", "NIM_DELETE");
    return;
  }
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayCallback;
  data.hIcon = NativeIcon(IconId(record.icon), true);
  const std::wstring tip = Wide(record.tip);
  wcsncpy(data.szTip, tip.c_str(), sizeof data.szTip / sizeof data.szTip[0] - 1);
  const ::DWORD message = shown ? NIM_MODIFY : NIM_ADD;
  if (!::Shell_NotifyIconW(message, &data)) {
    ReportFailure("Shell_NotifyIconW", std::string(shown ? "NIM_MODIFY" : "NIM_ADD") + " of icon " +
                                           std::to_string(IconId(record.icon)));
    return;
  }
  icons_shown_.insert(key);
}

// --- Popup menus -----------------------------------------------------------------------------

namespace {

::HMENU BuildMenu(const std::vector<MenuItemRecord>& items) {
  ::HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) {
    ReportFailure("CreatePopupMenu", "a popup menu");
    return nullptr;
  }
  for (const MenuItemRecord& item : items) {
    BOOL ok;
    if ((item.flags & MF_SEPARATOR) != 0) {
      ok = ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else if ((item.flags & MF_POPUP) != 0) {
      ::HMENU sub = BuildMenu(item.items);
      ok = sub != nullptr &&
           ::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), Wide(item.text).c_str());
    } else {
      ok = ::AppendMenuW(menu, MF_STRING | (item.flags & (MF_GRAYED | MF_CHECKED)), item.id,
                         Wide(item.text).c_str());
    }
    if (!ok) ReportFailure("AppendMenuA", Quote(item.text));
  }
  return menu;
}

bool StillOpen(OpenMenu* open) {
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  return std::find(core.menus.begin(), core.menus.end(), open) != core.menus.end() &&
         open->chosen == -1;
}

}  // namespace

bool Win32Backend::MenuOpen(OpenMenu& open) {
  ::HMENU menu = BuildMenu(open.items);
  if (menu == nullptr) return false;
  open.view = menu;
  // Tracked from the loop, once the framework has the menu among its open ones.
  if (!::PostMessageA(hidden_, kShowMenu, 0, reinterpret_cast<LPARAM>(&open))) {
    ReportFailure("PostMessageA", "the popup menu");
    ::DestroyMenu(menu);
    open.view = nullptr;
    return false;
  }
  return true;
}

void Win32Backend::MenuClose(OpenMenu& open) {
  if (open.view == nullptr) return;
  ::DestroyMenu(static_cast<::HMENU>(open.view));
  open.view = nullptr;
}

void Win32Backend::TrackMenu(OpenMenu* open) {
  if (!StillOpen(open)) return;
  ::HWND owner = NativeWindow(open->owner);
  if (owner == nullptr) owner = hidden_;
  // Windows asks for it: the owner in the foreground, so that a click elsewhere closes the menu,
  // and a message after it, so that the next click is not swallowed.
  ::SetForegroundWindow(owner);
  ::SetLastError(ERROR_SUCCESS);
  const int chosen = ::TrackPopupMenu(static_cast<::HMENU>(open->view),
                                      TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, open->at.x,
                                      open->at.y, 0, owner, nullptr);
  if (chosen == 0 && ::GetLastError() != ERROR_SUCCESS)
    ReportFailure("TrackPopupMenu", "the popup");
  ::PostMessageA(owner, WM_NULL, 0, 0);
  if (StillOpen(open)) UserChooseMenu(chosen);
}

LRESULT CALLBACK Win32Backend::HiddenProc(::HWND native, UINT message, WPARAM wparam,
                                          LPARAM lparam) {
  Win32Backend* self = Current();
  if (self != nullptr && message == kShowMenu) {
    self->TrackMenu(reinterpret_cast<OpenMenu*>(lparam));
    return 0;
  }
  if (self != nullptr && message == kTrayCallback)
    return self->OnFrameMessage(native, message, wparam, lparam);
  return ::DefWindowProcA(native, message, wparam, lparam);
}

// --- Message boxes ---------------------------------------------------------------------------

// A box on screen: its thread runs MessageBoxA until the user answers, or until the framework
// closes the box by pressing its answer itself.
struct Win32Backend::ShownBox {
  std::atomic<::DWORD> thread_id{0};
  std::atomic<bool> done{false};
  win::UINT type = 0;
};

namespace {

::HWND BoxWindowOf(::DWORD thread_id) {
  ::HWND found = nullptr;
  ::EnumThreadWindows(
      thread_id,
      [](::HWND window, LPARAM out) -> BOOL {
        char name[16] = {};
        ::GetClassNameA(window, name, sizeof name);
        if (std::string(name) != "#32770") return TRUE;
        *reinterpret_cast<::HWND*>(out) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

void Win32Backend::BoxSync(int number) {
  BoxRecord box;
  bool exists = false;
  {
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    for (BoxRecord* b : core.boxes) {
      if (b->number != number) continue;
      box = *b;
      exists = true;
    }
  }
  auto shown = boxes_.find(number);
  if (!exists) {
    if (shown == boxes_.end()) return;
    std::shared_ptr<ShownBox> gone = shown->second;
    boxes_.erase(shown);
    if (gone->done.load()) return;
    // Answered elsewhere (or the program quits under it): the box goes with its last button.
    ::HWND window = BoxWindowOf(gone->thread_id.load());
    if (window != nullptr) {
      auto buttons = BoxButtons(gone->type);
      const int last = buttons.empty() ? IDCANCEL : buttons.back().result;
      ::PostMessageA(window, WM_COMMAND, MAKEWPARAM(last, BN_CLICKED), 0);
    }
    return;
  }
  if (shown != boxes_.end()) return;
  auto state = std::make_shared<ShownBox>();
  state->type = box.type;
  boxes_[number] = state;
  ::HWND owner = nullptr;
  {
    std::lock_guard lock(TheCore().mutex);
    if (WindowRecord* r = FindWindowRecord(box.owner); r != nullptr && r->visible)
      owner = NativeOf(*r);
  }
  std::thread([state, owner, number, text = box.text, caption = box.caption, type = box.type] {
    state->thread_id = ::GetCurrentThreadId();
    const int result = ::MessageBoxW(owner, Wide(text).c_str(), Wide(caption).c_str(),
                                     static_cast<UINT>(type) | MB_SETFOREGROUND);
    state->done = true;
    if (result == 0) {
      ReportFailure("MessageBoxW", Quote(caption));
      return;
    }
    PostTask([number, type, result] {
      for (const BoxButton& button : BoxButtons(type)) {
        if (button.result == result) UserAnswerBox(number, button.name);
      }
    });
  }).detach();
}

}  // namespace platform::ui::win32

namespace platform::ui {

std::unique_ptr<Backend> MakeDesktopBackend(std::string* error) {
  auto backend = std::make_unique<win32::Win32Backend>();
  if (!backend->ok()) {
    *error = "the window system refused the backend's own window";
    return nullptr;
  }
  return backend;
}

const char* DesktopBackendName() {
  return "win32";
}

::HWND__* win32_testing::NativeWindowOf(::HWND__* hwnd) {
  return win32::NativeWindow(hwnd);
}

}  // namespace platform::ui
