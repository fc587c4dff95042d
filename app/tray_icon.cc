/*
 * Keeps the shell's notification icon and the record describing it in step. ShowTrayIcon calls
 * SetTrayIcon, which loads the icon and tooltip and calls UpdateTrayIcon, which chooses between
 * add, modify and delete. These calls nest while holding the same lock, so it must be recursive.
 * InitTrayIcon comes first, then SetNotifyTarget, then the first icon.
 */
#include "app/tray_icon.h"

#include <string.h>

#include <cassert>

#include "platform/ui/shell.h"

std::atomic<int> LastIconId{0};

namespace {

CTrayIcon* g_trayIcon = nullptr;

// LoadStringA into the record's tooltip; an id without a string leaves it empty.
void LoadTip(win::UINT id, char (&tip)[64]) {
  if (win::LoadStringA(win::AfxGetInstanceHandle(), id, tip, sizeof tip) <= 0) tip[0] = '\0';
}

}  // namespace

CTrayIcon::CTrayIcon() {
  assert(g_trayIcon == nullptr);
  g_trayIcon = this;
}

CTrayIcon::~CTrayIcon() {
  SetTrayIcon(kIconRemoved);
  if (g_trayIcon == this) g_trayIcon = nullptr;
}

CTrayIcon& TheTrayIcon() {
  assert(g_trayIcon != nullptr);
  return *g_trayIcon;
}

void CTrayIcon::InitTrayIcon(win::UINT id) {
  std::lock_guard lock(m_lock);
  // This also clears the window and the icon handle, so a target set earlier is lost and an icon
  // already shown counts as not shown.
  m_record = win::NOTIFYICONDATAA{};
  m_record.cbSize = kRecordSize;
  m_record.uID = id;
  LoadTip(id, m_record.szTip);
}

void CTrayIcon::SetNotifyTarget(win::CWnd* window, win::UINT message) {
  std::lock_guard lock(m_lock);
  m_record.hWnd = window != nullptr ? window->m_hWnd : nullptr;
  m_record.uCallbackMessage = message;
}

win::BOOL CTrayIcon::SetTrayIcon(int id) {
  std::lock_guard lock(m_lock);
  win::HICON icon = nullptr;
  if (id != 0) {
    LoadTip(static_cast<win::UINT>(id), m_record.szTip);
    icon = win::LoadIconA(win::AfxGetInstanceHandle(),
                          win::MAKEINTRESOURCEA(static_cast<win::UINT>(id)));
  }
  m_currentIconId = id;
  // The tooltip is already in the record, so null is passed to keep it. A null icon, as for id 0,
  // asks for removal.
  return UpdateTrayIcon(icon, nullptr);
}

win::BOOL CTrayIcon::UpdateTrayIcon(win::HICON icon, const char* tip) {
  std::lock_guard lock(m_lock);
  // Rebuilt on each call, so the shell reads just the fields that are filled in now.
  m_record.uFlags = 0;
  win::DWORD action;
  if (icon != nullptr) {
    action = m_record.hIcon != nullptr ? win::NIM_MODIFY : win::NIM_ADD;
    m_record.hIcon = icon;
    m_record.uFlags = win::NIF_ICON;
  } else {
    if (m_record.hIcon == nullptr) return win::TRUE;
    action = win::NIM_DELETE;
  }
  if (tip != nullptr) {
    // strncpy adds no terminator when the text fills the space, so the last byte is set by hand;
    // at most 63 characters remain.
    strncpy(m_record.szTip, tip, sizeof m_record.szTip - 1);
    m_record.szTip[sizeof m_record.szTip - 1] = '\0';
  }
  if (m_record.szTip[0] != '\0') m_record.uFlags |= win::NIF_TIP;
  if (m_record.uCallbackMessage != 0 && m_record.hWnd != nullptr)
    m_record.uFlags |= win::NIF_MESSAGE;
  win::BOOL result = win::Shell_NotifyIconA(action, &m_record);
  // A shell that refused a modify may still show the old icon; an add then fails because the
  // icon exists, and every later call would be another failing add. Modifying it instead brings
  // the record and the shell back together.
  if (!result && action == win::NIM_ADD)
    result = win::Shell_NotifyIconA(win::NIM_MODIFY, &m_record);
  // A null handle means "not shown" and makes the next icon an add.
  if (action == win::NIM_DELETE || !result) m_record.hIcon = nullptr;
  return result;
}

win::LRESULT CTrayIcon::OnTrayMessage(win::WPARAM, win::LPARAM lParam) {
  win::HWND frame;
  win::UINT menuId;
  {
    // Copied out so that the lock is free while the menu is open; other threads can still change
    // the icon meanwhile.
    std::lock_guard lock(m_lock);
    frame = m_record.hWnd;
    menuId = m_record.uID;
  }
  win::HMENU menu = win::LoadMenuA(win::AfxGetInstanceHandle(), win::MAKEINTRESOURCEA(menuId));
  if (menu == nullptr) return 0;
  win::HMENU popup = win::GetSubMenu(menu, 0);
  if (popup == nullptr) {
    win::DestroyMenu(menu);
    return 0;
  }
  if (lParam == win::WM_RBUTTONDOWN) {
    win::SetForegroundWindow(frame);
    // SendMessageA returns only after the frame has handled the message, so the upgrade check is
    // over before the menu appears.
    win::SendMessageA(frame, WM_CHECK_UPGRADE, 0, 0);
    win::POINT cursor{};
    win::GetCursorPos(&cursor);
    win::TrackPopupMenu(popup, win::TPM_LEFTALIGN | win::TPM_LEFTBUTTON, cursor.x, cursor.y, 0,
                        frame, nullptr);
    // Lets the menu close properly when the user clicks elsewhere, as the shell expects.
    win::PostMessageA(frame, win::WM_NULL, 0, 0);
  } else if (lParam == win::WM_LBUTTONDBLCLK) {
    win::SendMessageA(frame, WM_RUN_DBLCLICK_PROGRAM, 0, 0);
  }
  win::DestroyMenu(menu);
  return 1;
}

win::BOOL ShowTrayIcon(int id) {
  CTrayIcon& icon = TheTrayIcon();
  std::lock_guard lock(icon.Lock());
  win::BOOL result = icon.SetTrayIcon(id);
  // Stored even when the shell refused the icon, so the id wanted last can be shown again later.
  LastIconId = id;
  return result;
}
