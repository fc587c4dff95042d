/*
 * Keeps windows as records in the shared Core, while a CWnd holds little more than a handle by
 * which its methods find the record. Messages end in CWnd::WindowProc, which tries the message
 * table first and the virtual handlers next. A frame is created in the order record, WM_CREATE,
 * backend window; destruction dispatches WM_DESTROY, tells the backend and removes the record
 * last, so handlers can still use the window. An object and its record point at each other, and
 * whichever goes first has to cut both links.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "platform/last_error.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/window.h"
#include "platform/ui/window_internal.h"

namespace win {

using platform::ui::Core;
using platform::ui::FindWindowRecord;
using platform::ui::TheCore;
using platform::ui::WindowKind;
using platform::ui::WindowRecord;

namespace {

// The frame's non-client border and caption, so that client and window rectangles differ as they do
// on the desktop.
constexpr int kBorder = 3;
// Together with kBorder this takes 6 from the width and 28 from the height: a 640 × 480 frame has
// a client area of 634 × 452.
constexpr int kCaption = 22;

using detail::ChangeWindow;
using detail::Describe;
using detail::WithRecord;

}  // namespace

namespace detail {

// Names a window for the trace, for example "dialog 101 control 5", or "window control 5" when the
// parent has no template. It looks up the parent and reads live records, so call it with
// core.mutex held.
std::string Describe(const WindowRecord& record) {
  if (record.kind == WindowKind::kControl) {
    WindowRecord* parent = FindWindowRecord(record.parent);
    std::string owner = parent != nullptr && parent->template_id != 0
                            ? "dialog " + std::to_string(parent->template_id)
                            : "window";
    return owner + " control " + std::to_string(record.id);
  }
  if (record.kind == WindowKind::kDialog) return "dialog " + std::to_string(record.template_id);
  return "window " + platform::ui::Quote(record.text);
}

}  // namespace detail

// The finders return a pointer into the table, or nullptr when nothing is registered. The pointer
// is good only as long as its entry stays.
const MessageTable::MessageHandler* MessageTable::FindMessage(UINT message) const {
  auto it = messages_.find(message);
  return it == messages_.end() ? nullptr : &it->second;
}
const MessageTable::CommandHandler* MessageTable::FindCommand(UINT id) const {
  auto it = commands_.find(id);
  return it == commands_.end() ? nullptr : &it->second;
}
const MessageTable::EnableHandler* MessageTable::FindEnable(UINT id) const {
  auto it = enables_.find(id);
  return it == enables_.end() ? nullptr : &it->second;
}
// Code and control id must both match; a handler registered for one control does not see the same
// code from another.
const MessageTable::NotifyHandler* MessageTable::FindNotify(UINT code, int control_id) const {
  auto it = notifies_.find({code, control_id});
  return it == notifies_.end() ? nullptr : &it->second;
}

// The record's link to this object is cut before the window is destroyed, because the derived part
// is already gone and no message may reach it. A control is only detached here and its record
// stays with the parent.
CWnd::~CWnd() {
  if (m_hWnd == nullptr) return;
  bool top_level = WithRecord(m_hWnd, [&](WindowRecord& r) {
    if (r.object == this) r.object = nullptr;
    return r.kind != WindowKind::kControl;
  });
  if (top_level) win::DestroyWindow(m_hWnd);
  // RemoveWindowRecord clears handles through the record's object link, which was cut above, so
  // the handle is cleared here.
  m_hWnd = nullptr;
}

// Prefers the attached object and falls back to the record's own default object. The latter is
// freed with the record, so the pointer must not be kept beyond the window's life.
CWnd* CWnd::FromHandle(HWND hwnd) {
  return WithRecord(hwnd, [](WindowRecord& r) -> CWnd* {
    return r.object != nullptr ? r.object : r.default_object.get();
  });
}

// A table entry wins over the switch. Registering a handler for WM_COMMAND, for instance, bypasses
// OnCommand and with it the command table.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (const auto* handler = table_.FindMessage(message)) return (*handler)(wParam, lParam);
  switch (message) {
    case WM_CREATE:
      return OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam));
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_TIMER:
      OnTimer(static_cast<UINT_PTR>(wParam));
      return 0;
    case WM_COMMAND:
      return OnCommand(wParam, lParam);
    case WM_QUERYENDSESSION:
      return OnQueryEndSession();
    case WM_ENDSESSION:
      OnEndSession(static_cast<BOOL>(wParam));
      return 0;
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_HSCROLL:
      // Unpacks what a trackbar sends: wParam 0x00050004 arrives as code 4 and position 5, with
      // the sender as an object.
      OnHScroll(LOWORD(wParam), HIWORD(wParam), FromHandle(reinterpret_cast<HWND>(lParam)));
      return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header == nullptr) return 0;
      if (const auto* notify = table_.FindNotify(header->code, static_cast<int>(header->idFrom))) {
        // Starts at 0, so a handler that leaves it alone allows the change that LVN_ITEMCHANGING
        // asks about; a nonzero value refuses it.
        LRESULT result = 0;
        (*notify)(header, &result);
        return result;
      }
      return 0;
    }
    default:
      return DefWindowProc(message, wParam, lParam);
  }
}

LRESULT CWnd::DefWindowProc(UINT, WPARAM, LPARAM) { return 0; }

bool CWnd::HasCommandHandler(UINT id) const { return table_.FindCommand(id) != nullptr; }

// The result tells whether an enable handler decided the state. Without one the item follows the
// command table and the result is false.
bool CWnd::UpdateCommandState(CCmdUI* state) {
  if (const auto* enable = table_.FindEnable(state->m_nID)) {
    (*enable)(state);
    return true;
  }
  // As the class library does: an item without a command handler cannot be chosen.
  state->Enable(HasCommandHandler(state->m_nID) ? TRUE : FALSE);
  return false;
}

// CFrameWnd::Create goes on with any result but -1.
int CWnd::OnCreate(LPCREATESTRUCT) { return 0; }
// Closing destroys the window by default. A window that should hide or ask first has to override
// this or register WM_CLOSE.
void CWnd::OnClose() { DestroyWindow(); }
void CWnd::OnDestroy() {}
void CWnd::OnTimer(UINT_PTR) {}
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
  // Only the low word is looked at, so the handler for an id runs whatever the notification code:
  // 0x03000007 runs the one for 7.
  if (const auto* command = table_.FindCommand(LOWORD(wParam))) {
    (*command)();
    return TRUE;
  }
  return FALSE;
}
BOOL CWnd::OnQueryEndSession() { return TRUE; }
void CWnd::OnEndSession(BOOL ending) {
  // A session end that was called off arrives with FALSE, and the application must then keep
  // running.
  if (ending && AfxGetApp() != nullptr) AfxGetApp()->ExitInstance();
}
void CWnd::OnPaint() {}
void CWnd::OnHScroll(UINT, UINT, CWnd*) {}

BOOL CWnd::DestroyWindow() { return win::DestroyWindow(m_hWnd); }

BOOL CWnd::ShowWindow(int command) { return win::ShowWindow(m_hWnd, command); }
void CWnd::UpdateWindow() { win::UpdateWindow(m_hWnd); }

BOOL CWnd::IsWindowVisible() const {
  return WithRecord(m_hWnd, [](WindowRecord& r) { return r.visible ? TRUE : FALSE; });
}

// Returns whether the window was disabled before, not whether the call worked.
BOOL CWnd::EnableWindow(BOOL enable) {
  BOOL was_disabled = FALSE;
  ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    was_disabled = r.enabled ? FALSE : TRUE;
    // Compared with FALSE first, because a BOOL can hold any nonzero number for true. The lambda's
    // result tells ChangeWindow whether the record really changed.
    bool changed = r.enabled != (enable != FALSE);
    r.enabled = enable != FALSE;
    return changed;
  });
  return was_disabled;
}

BOOL CWnd::IsWindowEnabled() const {
  return WithRecord(m_hWnd, [](WindowRecord& r) { return r.enabled ? TRUE : FALSE; });
}

void CWnd::SetWindowText(LPCSTR text) {
  std::string value = text != nullptr ? text : "";
  ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    // Setting the same text again stops here, without a trace line or a newly published title.
    if (r.text == value) return false;
    r.text = value;
    // Only top-level windows have a published title; RemoveWindowRecord withdraws it.
    if (r.kind != WindowKind::kControl) platform::ui::PublishTitle(r);
    platform::ui::Trace(Describe(r) + " text " + platform::ui::Quote(value));
    return true;
  });
}

int CWnd::GetWindowText(LPSTR buffer, int size) const {
  if (buffer == nullptr || size <= 0) return 0;
  std::string text = GetWindowText();
  // One byte is kept for the terminating zero: "Settings" into a buffer of 5 gives "Sett" and
  // returns 4.
  int n = std::min(static_cast<int>(text.size()), size - 1);
  memcpy(buffer, text.data(), static_cast<std::size_t>(n));
  buffer[n] = '\0';
  return n;
}

std::string CWnd::GetWindowText() const {
  return WithRecord(m_hWnd, [](WindowRecord& r) { return r.text; });
}

// Finds only the handle inside the record callback and turns it into an object afterwards. A
// missing control gives nullptr and sets the last error, which the item methods below rely on.
CWnd* CWnd::GetDlgItem(int id) const {
  HWND child = WithRecord(m_hWnd, [&](WindowRecord& r) -> HWND {
    WindowRecord* c = platform::ui::FindChild(r, id);
    return c != nullptr ? c->hwnd : nullptr;
  });
  if (child == nullptr) {
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
  }
  return FromHandle(child);
}

void CWnd::SetDlgItemText(int id, LPCSTR text) {
  if (CWnd* item = GetDlgItem(id)) item->SetWindowText(text);
}

UINT CWnd::GetDlgItemText(int id, LPSTR buffer, int size) const {
  CWnd* item = GetDlgItem(id);
  if (item == nullptr) {
    // A missing control leaves an empty string, so the caller does not read an old buffer.
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
  }
  return static_cast<UINT>(item->GetWindowText(buffer, size));
}

void CWnd::SetDlgItemInt(int id, UINT value, BOOL is_signed) {
  // The same bits read two ways: 0xFFFFFFFF is written as "-1" when signed and as "4294967295"
  // when not.
  std::string text = is_signed ? std::to_string(static_cast<int>(value)) : std::to_string(value);
  SetDlgItemText(id, text.c_str());
}

// A result of 0 can be a real zero or a failure, and only *translated tells them apart. It is set
// to FALSE first and to TRUE after the last check, so each early return reports failure.
UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL is_signed) const {
  if (translated != nullptr) *translated = FALSE;
  CWnd* item = GetDlgItem(id);
  if (item == nullptr) return 0;
  std::string text = item->GetWindowText();
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return 0;
  const char* start = text.c_str() + first;
  // strtoll accepts a minus sign, so an unsigned field has to refuse it beforehand; even "-0"
  // fails.
  if (!is_signed && *start == '-') return 0;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  long long value = strtoll(start, &end, 10);
  while (end != nullptr && *end == ' ') ++end;
  // Blanks after the number are allowed, other characters are not: "12 " passes and "12x" fails.
  // The start is not a blank, so skipping blanks cannot hide a parse that found no digits.
  if (end == start || (end != nullptr && *end != '\0') || errno != 0) return 0;
  // The value is parsed wider than the result, so the limits can be checked exactly: 4294967295
  // passes as unsigned and fails as signed.
  if (is_signed ? (value < INT32_MIN || value > INT32_MAX) : (value < 0 || value > static_cast<long long>(UINT32_MAX))) return 0;
  if (translated != nullptr) *translated = TRUE;
  // A negative number comes back as its 32-bit pattern, -1 as 0xFFFFFFFF; the caller casts it to
  // int.
  return static_cast<UINT>(value);
}

int CWnd::GetDlgCtrlID() const {
  return WithRecord(m_hWnd, [](WindowRecord& r) { return r.id; });
}

CWnd* CWnd::GetParent() const {
  HWND parent = WithRecord(m_hWnd, [](WindowRecord& r) { return r.parent; });
  return parent != nullptr ? FromHandle(parent) : nullptr;
}

CWnd* CWnd::SetFocus() {
  HWND target = m_hWnd;
  // Focus is kept in one place, the record of the top-level window, so a control's focus is stored
  // with its parent.
  HWND top = WithRecord(target, [](WindowRecord& r) {
    return r.kind == WindowKind::kControl ? r.parent : r.hwnd;
  });
  HWND previous = nullptr;
  ChangeWindow(top, [&](WindowRecord& r) {
    // Saved before it is overwritten, because the caller gets the former focus back.
    previous = r.focus;
    bool changed = r.focus != target;
    r.focus = target;
    return changed;
  });
  return previous != nullptr ? FromHandle(previous) : nullptr;
}

BOOL CWnd::FlashWindow(BOOL invert) { return win::FlashWindow(m_hWnd, invert); }

void CWnd::GetWindowRect(LPRECT rect) const {
  if (rect == nullptr) return;
  *rect = WithRecord(m_hWnd, [](WindowRecord& r) {
    if (r.kind != WindowKind::kControl) return r.rect;
    RECT out = r.rect;
    if (WindowRecord* parent = FindWindowRecord(r.parent)) {
      // A control's rectangle is relative to its parent's client area. With the parent at (100,
      // 50) and the control at (10, 20), the screen position is 100 + 3 + 10 = 113 and 50 + 3 + 22
      // + 20 = 95.
      LONG dx = parent->rect.left + kBorder, dy = parent->rect.top + kBorder + kCaption;
      out = {out.left + dx, out.top + dy, out.right + dx, out.bottom + dy};
    }
    return out;
  });
}

void CWnd::GetClientRect(LPRECT rect) const {
  if (rect == nullptr) return;
  *rect = WithRecord(m_hWnd, [](WindowRecord& r) {
    LONG w = r.rect.right - r.rect.left, h = r.rect.bottom - r.rect.top;
    if (r.kind != WindowKind::kControl) {
      w -= 2 * kBorder;
      h -= 2 * kBorder + kCaption;
    }
    // A window smaller than its frame gets an empty client area instead of a negative one.
    return RECT{0, 0, std::max<LONG>(w, 0), std::max<LONG>(h, 0)};
  });
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL) {
  ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    r.rect = {x, y, x + width, y + height};
    return true;
  });
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
  if (rect != nullptr) MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

BOOL CWnd::SetWindowPos(const CWnd*, int x, int y, int cx, int cy, UINT flags) {
  BOOL ok = FALSE;
  ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    // The size is taken before left and top move; computed afterwards, a call with SWP_NOSIZE
    // would stretch the window instead of moving it.
    LONG w = r.rect.right - r.rect.left, h = r.rect.bottom - r.rect.top;
    if ((flags & SWP_NOSIZE) == 0) {
      w = cx;
      h = cy;
    }
    if ((flags & SWP_NOMOVE) == 0) {
      r.rect.left = x;
      r.rect.top = y;
    }
    r.rect.right = r.rect.left + w;
    r.rect.bottom = r.rect.top + h;
    // Set inside the callback, so the result stays FALSE when there is no record to change.
    ok = TRUE;
    return true;
  });
  return ok;
}

// Centres in the work area of the screen whatever window is passed. In a work area of 1024 × 740
// at the origin, a 640 × 480 window goes to (192, 130).
void CWnd::CenterWindow(CWnd*) {
  RECT work{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  ChangeWindow(m_hWnd, [&](WindowRecord& r) {
    LONG w = r.rect.right - r.rect.left, h = r.rect.bottom - r.rect.top;
    LONG x = work.left + (work.right - work.left - w) / 2;
    LONG y = work.top + (work.bottom - work.top - h) / 2;
    r.rect = {x, y, x + w, y + h};
    return true;
  });
}

void CWnd::Invalidate(BOOL) {
  HWND hwnd = m_hWnd;
  // The task carries the handle and looks the record up on the UI thread, where the window may
  // already be gone. Repaint is called after the lock is released.
  platform::ui::RunOnUiThread([hwnd] {
    Core& core = TheCore();
    WindowRecord* record;
    {
      std::lock_guard lock(core.mutex);
      record = FindWindowRecord(hwnd);
    }
    if (record != nullptr && core.backend) core.backend->Repaint(*record);
  });
}

BOOL CWnd::SetForegroundWindow() { return win::SetForegroundWindow(m_hWnd); }
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessageA(m_hWnd, message, wParam, lParam);
}
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(m_hWnd, message, wParam, lParam);
}
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse_ms, void (*callback)(HWND, UINT, UINT_PTR, DWORD)) {
  return win::SetTimer(m_hWnd, id, elapse_ms, callback);
}
BOOL CWnd::KillTimer(UINT_PTR id) { return win::KillTimer(m_hWnd, id); }

// Puts this object in place of the control's default one, so that FromHandle returns it from now
// on. Both directions are linked, the record to the object and the object to the handle;
// UnsubclassWindow or the destructor undoes it.
BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  if (parent == nullptr) return FALSE;
  HWND child = WithRecord(parent->m_hWnd, [&](WindowRecord& r) -> HWND {
    WindowRecord* c = platform::ui::FindChild(r, static_cast<int>(id));
    if (c == nullptr) return nullptr;
    c->object = this;
    return c->hwnd;
  });
  if (child == nullptr) {
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return FALSE;
  }
  m_hWnd = child;
  return TRUE;
}

HWND CWnd::UnsubclassWindow() {
  HWND hwnd = m_hWnd;
  WithRecord(hwnd, [&](WindowRecord& r) {
    // Tested first, so that an object attached later by someone else is not thrown out. The window
    // itself lives on with its default object.
    if (r.object == this) r.object = nullptr;
    return 0;
  });
  m_hWnd = nullptr;
  return hwnd;
}

// --- Creation and destruction -----------------------------------------------------------------

namespace detail {

// Does the bookkeeping alone: no message is sent and the backend is not told. Callers that need
// WM_CREATE dispatch it themselves.
HWND CreateWindowRecord(WindowKind kind, std::string class_name, std::string text, DWORD style,
                        RECT rect, HWND parent, int id, CWnd* object) {
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  auto record = std::make_unique<WindowRecord>();
  // Handles are counted up rather than taken from addresses, so they are keys for core.windows and
  // must not be dereferenced.
  record->hwnd = reinterpret_cast<HWND>(core.next_hwnd);
  core.next_hwnd += 2;
  record->kind = kind;
  record->class_name = std::move(class_name);
  record->text = std::move(text);
  record->style = style;
  record->visible = (style & WS_VISIBLE) != 0;
  record->enabled = (style & WS_DISABLED) == 0;
  record->rect = rect;
  record->parent = parent;
  record->id = id;
  record->object = object;
  // Set before the caller dispatches WM_CREATE, so OnCreate can already use the window's methods.
  if (object != nullptr) object->m_hWnd = record->hwnd;
  // Only controls are listed as children. A frame with a parent keeps the parent's handle but is
  // not removed along with it.
  if (WindowRecord* p = FindWindowRecord(parent); p != nullptr && kind == WindowKind::kControl) {
    p->children.push_back(record->hwnd);
  }
  // Copied out first, since the record pointer is empty once it has been moved into the map.
  HWND hwnd = record->hwnd;
  core.windows.emplace(hwnd, std::move(record));
  return hwnd;
}

// Removes the record and its children; the caller has run WM_DESTROY.
void RemoveWindowRecord(HWND hwnd) {
  Core& core = TheCore();
  // The calls for the children take this lock again on the same thread, so core.mutex has to be a
  // recursive one.
  std::lock_guard lock(core.mutex);
  WindowRecord* record = FindWindowRecord(hwnd);
  if (record == nullptr) return;
  // Walks a copy, because each child removes itself from the parent's list while the loop runs.
  for (HWND child : std::vector<HWND>(record->children)) RemoveWindowRecord(child);
  // Objects can outlive the window; with a null handle their destructors return at once and do not
  // destroy it twice.
  if (record->object != nullptr) record->object->m_hWnd = nullptr;
  if (record->default_object) record->default_object->m_hWnd = nullptr;
  platform::ui::WithdrawTitle(*record);
  // Timers are held apart from the records, so without this they would stay armed for a window
  // that no longer exists.
  std::erase_if(core.timers, [&](const platform::ui::TimerRecord& t) { return t.hwnd == hwnd; });
  if (WindowRecord* parent = FindWindowRecord(record->parent)) std::erase(parent->children, hwnd);
  if (core.foreground == hwnd) core.foreground = nullptr;
  // Comes last, as it frees the record that the lines above still read.
  core.windows.erase(hwnd);
}

}  // namespace detail

BOOL DestroyWindow(HWND hwnd) {
  BOOL ok = FALSE;
  // The lambda works on this function's locals by reference, so RunOnUiThread must not return
  // before it has run.
  platform::ui::RunOnUiThread([&] {
    Core& core = TheCore();
    WindowRecord* record;
    bool top_level;
    std::vector<HWND> children;
    {
      std::lock_guard lock(core.mutex);
      record = FindWindowRecord(hwnd);
      if (record == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return;
      }
      top_level = record->kind != WindowKind::kControl;
      children = record->children;
    }
    // Sent while the records still exist, so OnDestroy can read its controls.
    platform::ui::Dispatch(hwnd, WM_DESTROY, 0, 0);
    if (top_level) {
      if (core.backend) core.backend->TopLevelDestroyed(*record);
      std::string name;
      {
        std::lock_guard lock(core.mutex);
        name = Describe(*record);
      }
      platform::ui::Trace(name + " destroyed");
    }
    CWinApp* app = AfxGetApp();
    // Has to be worked out before the record is removed, because that clears m_pMainWnd's handle
    // and the comparison would then fail.
    bool main_window = app != nullptr && app->m_pMainWnd != nullptr && app->m_pMainWnd->m_hWnd == hwnd;
    detail::RemoveWindowRecord(hwnd);
    if (main_window) {
      app->m_pMainWnd = nullptr;
      // Losing the main window ends the application's message loop with exit code 0.
      PostQuitMessage(0);
    }
    platform::ui::NotifyChanged();
    ok = TRUE;
  });
  return ok;
}

BOOL ShowWindow(HWND hwnd, int command) {
  BOOL was_visible = FALSE;
  ChangeWindow(hwnd, [&](WindowRecord& r) {
    was_visible = r.visible ? TRUE : FALSE;
    // Each command but SW_HIDE counts as showing. The result of the function is the former
    // visibility, not success.
    bool visible = command != SW_HIDE;
    if (r.visible == visible) return false;
    r.visible = visible;
    platform::ui::Trace(Describe(r) + (visible ? " shown" : " hidden"));
    return true;
  });
  return was_visible;
}

// Draws nothing; the result only tells whether the window exists.
BOOL UpdateWindow(HWND hwnd) { return IsWindow(hwnd); }

BOOL SetForegroundWindow(HWND hwnd) {
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  if (FindWindowRecord(hwnd) == nullptr) return FALSE;
  core.foreground = hwnd;
  return TRUE;
}

BOOL FlashWindow(HWND hwnd, BOOL invert) {
  BOOL was = FALSE;
  ChangeWindow(hwnd, [&](WindowRecord& r) {
    was = r.caption_highlighted ? TRUE : FALSE;
    // TRUE flips the highlight and FALSE puts the caption back to normal. Only flips are counted:
    // three calls with TRUE leave it highlighted, if it began normal, and flash_count 3 higher.
    r.caption_highlighted = invert ? !r.caption_highlighted : false;
    if (invert) ++r.flash_count;
    return true;
  });
  return was;
}

BOOL CFrameWnd::LoadFrame(UINT resource_id, DWORD style, CWnd* parent) {
  char title[256];
  LoadStringA(AfxGetInstanceHandle(), resource_id, title, sizeof title);
  // Only the first line of the resource string becomes the title: "Editor\nDocument" gives
  // "Editor".
  if (char* end = strchr(title, '\n')) *end = '\0';
  return Create(nullptr, title, style, RECT{0, 0, 640, 480}, parent);
}

BOOL CFrameWnd::Create(LPCSTR class_name, LPCSTR title, DWORD style, const RECT& rect, CWnd* parent) {
  std::string error;
  if (!platform::ui::EnsureBackend(&error)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // An object stands for one window at a time, so a second Create fails and leaves the first
  // window as it is.
  if (m_hWnd != nullptr) return FALSE;
  BOOL ok = FALSE;
  platform::ui::RunOnUiThread([&] {
    // The record has to exist before WM_CREATE, since the message is delivered by handle.
    HWND hwnd = detail::CreateWindowRecord(WindowKind::kFrame, class_name != nullptr ? class_name : "FrameWnd",
                                           title != nullptr ? title : "", style, rect,
                                           parent != nullptr ? parent->m_hWnd : nullptr, 0, this);
    CREATESTRUCTA create{};
    create.hwndParent = parent != nullptr ? parent->m_hWnd : nullptr;
    create.style = static_cast<LONG>(style);
    create.lpszName = title;
    create.x = rect.left;
    create.y = rect.top;
    create.cx = rect.right - rect.left;
    create.cy = rect.bottom - rect.top;
    // A refusal takes back what was done so far, and WM_DESTROY lets handlers release what they
    // had set up. The backend has not been told of the window yet, so it needs no call.
    if (platform::ui::Dispatch(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
      platform::ui::Dispatch(hwnd, WM_DESTROY, 0, 0);
      detail::RemoveWindowRecord(hwnd);
      m_hWnd = nullptr;
      return;
    }
    Core& core = TheCore();
    WindowRecord* record;
    {
      std::lock_guard lock(core.mutex);
      // Looked up again because a WM_CREATE handler may have destroyed the window; Create then
      // returns FALSE.
      record = FindWindowRecord(hwnd);
      if (record == nullptr) return;
      platform::ui::PublishTitle(*record);
      platform::ui::Trace("window " + platform::ui::Quote(record->text) + " created");
    }
    // Called outside the lock, and only for a window that has accepted its creation.
    if (core.backend) core.backend->TopLevelCreated(*record);
    platform::ui::NotifyChanged();
    ok = TRUE;
  });
  return ok;
}

// The bar is just a control record with an empty rectangle, and no WM_CREATE is sent for it. It is
// listed among the parent's children and goes when the parent is removed.
BOOL CStatusBar::Create(CWnd* parent, UINT id) {
  if (parent == nullptr || !IsWindow(parent->m_hWnd)) return FALSE;
  detail::CreateWindowRecord(WindowKind::kControl, "msctls_statusbar32", "", WS_CHILD, RECT{0, 0, 0, 0},
                             parent->m_hWnd, static_cast<int>(id), this);
  return TRUE;
}

}  // namespace win
