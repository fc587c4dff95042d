// The controller's one icon in the notification area: the shell's record with the icon shown now,
// its tooltip and the frame that receives its mouse callbacks.
//
// The icon is shown or not: SetTrayIcon(x != 0) adds it when none is shown and modifies it when one
// is; SetTrayIcon(0) removes it. A call the shell refuses leaves no icon recorded, so that the next
// call adds it anew; that is how an icon lost by the shell comes back.
#pragma once

#include <atomic>
#include <mutex>

#include "hub/frame_hub.h"
#include "platform/ui/window.h"
#include "resources/resource.h"

// The icon ids are those of resources/resource.h; the frame's message for the icon's mouse events
// (WM_TRAY_NOTIFY) and its two follow-ups are the frame's (hub/frame_hub.h).

class CTrayIcon : public win::CCmdTarget {
 public:
  // The size the Windows 95 shell defines the record with.
  static constexpr win::DWORD kRecordSize = win::NOTIFYICONDATAA_V1_SIZE;

  // The program has one; it is reachable as TheTrayIcon() while it lives.
  CTrayIcon();
  // Removes the icon if it is still shown.
  ~CTrayIcon() override;
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // Clears the record; `id` is its icon id and also the id of the popup menu.
  void InitTrayIcon(win::UINT id);
  void SetNotifyTarget(win::CWnd* window, win::UINT message);
  // Shows icon resource `id` with the string of the same id as its tooltip (0 removes the icon);
  // non-zero on success.
  win::BOOL SetTrayIcon(int id);
  // Adds, modifies or deletes the icon as the record and `icon` say; the shell's result.
  win::BOOL UpdateTrayIcon(win::HICON icon, const char* tip);
  // The icon's mouse callback: a right button down opens the popup menu at the cursor, a left
  // double click asks the frame for the double-click program. 0 if the menu could not be loaded.
  win::LRESULT OnTrayMessage(win::WPARAM wParam, win::LPARAM lParam);

  int CurrentIconId() const { return m_currentIconId; }
  bool IconShown() const { return m_record.hIcon != nullptr; }
  const win::NOTIFYICONDATAA& Record() const { return m_record; }

  // Held around a SetTrayIcon together with the caller's update of LastIconId, so that threads
  // that change the icon see the two agree.
  std::recursive_mutex& Lock() { return m_lock; }

 private:
  std::recursive_mutex m_lock;
  win::NOTIFYICONDATAA m_record{};
  int m_currentIconId = 0;
};

// The program's tray icon (the one alive now).
CTrayIcon& TheTrayIcon();

// The icon id last shown, which the logon handling shows again.
extern std::atomic<int> LastIconId;

// SetTrayIcon(id) and LastIconId := id as one unit; the result of SetTrayIcon.
win::BOOL ShowTrayIcon(int id);
