// The window framework, in the manner of the class library it replaces: command targets, windows
// with a message table, the hidden frame, messages and timers across threads, menus from resources,
// the wait cursor, message boxes and the program's string, icon and menu resources.
//
// A window belongs to the user-interface thread (the thread that runs the application). Posting,
// sending, timers, message boxes and every change to a window may come from any thread: a change
// made on another thread is carried to the user-interface thread and waited for there, as a sent
// message would be.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ui_types.h"

namespace win {

class CWnd;
class CMenu;

// Base of every object that may receive commands.
class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
};

// The state of one menu item while a popup opens; a command-enable handler sets it.
class CCmdUI {
 public:
  UINT m_nID = 0;
  UINT m_nIndex = 0;
  void Enable(BOOL on = TRUE) { enabled_ = on != FALSE; }
  void SetCheck(int check = 1) { checked_ = check != 0; }
  bool enabled() const { return enabled_; }
  bool checked() const { return checked_; }

 private:
  bool enabled_ = true;
  bool checked_ = false;
};

// A window's message table: what each private message, command, command-enable request and
// notification does. A class fills it in its constructor:
//   Messages().On(WM_TRAY_NOTIFY, this, &CMainFrame::OnTrayNotify)
//             .Command(32773, this, &CMainFrame::OnStart)
//             .CommandEnable(32773, this, &CMainFrame::OnUpdateStart);
class MessageTable {
 public:
  using MessageHandler = std::function<LRESULT(WPARAM, LPARAM)>;
  using CommandHandler = std::function<void()>;
  using EnableHandler = std::function<void(CCmdUI*)>;
  using NotifyHandler = std::function<void(NMHDR*, LRESULT*)>;

  template <class T>
  MessageTable& On(UINT message, T* self, LRESULT (T::*fn)(WPARAM, LPARAM)) {
    messages_[message] = [self, fn](WPARAM w, LPARAM l) { return (self->*fn)(w, l); };
    return *this;
  }
  template <class T>
  MessageTable& Command(UINT id, T* self, void (T::*fn)()) {
    commands_[id] = [self, fn] { (self->*fn)(); };
    return *this;
  }
  template <class T>
  MessageTable& CommandEnable(UINT id, T* self, void (T::*fn)(CCmdUI*)) {
    enables_[id] = [self, fn](CCmdUI* ui) { (self->*fn)(ui); };
    return *this;
  }
  template <class T>
  MessageTable& Notify(UINT code, int control_id, T* self, void (T::*fn)(NMHDR*, LRESULT*)) {
    notifies_[{code, control_id}] = [self, fn](NMHDR* h, LRESULT* r) { (self->*fn)(h, r); };
    return *this;
  }

  const MessageHandler* FindMessage(UINT message) const;
  const CommandHandler* FindCommand(UINT id) const;
  const EnableHandler* FindEnable(UINT id) const;
  const NotifyHandler* FindNotify(UINT code, int control_id) const;

 private:
  std::map<UINT, MessageHandler> messages_;
  std::map<UINT, CommandHandler> commands_;
  std::map<UINT, EnableHandler> enables_;
  std::map<std::pair<UINT, int>, NotifyHandler> notifies_;
};

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }
  static CWnd* FromHandle(HWND hwnd);

  // Every message arrives here: the message table first, then the handlers below.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Whether the command has a handler here, and its state for a popup being opened.
  virtual bool HasCommandHandler(UINT id) const;
  virtual bool UpdateCommandState(CCmdUI* state);

  virtual int OnCreate(LPCREATESTRUCT create);
  virtual void OnClose();
  virtual void OnDestroy();
  virtual void OnTimer(UINT_PTR id);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnQueryEndSession();
  // The end-of-session handling: with ending TRUE it runs the application's exit step.
  virtual void OnEndSession(BOOL ending);
  virtual void OnPaint();
  virtual void OnHScroll(UINT code, UINT pos, CWnd* scroll_bar);

  BOOL DestroyWindow();
  BOOL ShowWindow(int command);
  void UpdateWindow();
  BOOL IsWindowVisible() const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  void SetWindowText(LPCSTR text);
  int GetWindowText(LPSTR buffer, int size) const;
  std::string GetWindowText() const;
  CWnd* GetDlgItem(int id) const;
  void SetDlgItemText(int id, LPCSTR text);
  UINT GetDlgItemText(int id, LPSTR buffer, int size) const;
  void SetDlgItemInt(int id, UINT value, BOOL is_signed = TRUE);
  // The control's text as a number; *translated FALSE (and 0) when it is not one.
  UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL is_signed = TRUE) const;
  int GetDlgCtrlID() const;
  CWnd* GetParent() const;
  CWnd* SetFocus();
  BOOL FlashWindow(BOOL invert);
  void GetWindowRect(LPRECT rect) const;
  void GetClientRect(LPRECT rect) const;
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
  BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags);
  void CenterWindow(CWnd* alternate = nullptr);
  void Invalidate(BOOL erase = TRUE);
  BOOL SetForegroundWindow();
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse_ms,
                    void (*callback)(HWND, UINT, UINT_PTR, DWORD) = nullptr);
  BOOL KillTimer(UINT_PTR id);
  // Makes this object handle the messages of dialog control `id` of `parent`.
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

 protected:
  MessageTable& Messages() { return table_; }
  const MessageTable& messages() const { return table_; }
  friend LRESULT DispatchToObject(CWnd* object, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  MessageTable table_;
};

// A top-level window without content of its own; the application's main window is one.
class CFrameWnd : public CWnd {
 public:
  // Creates the frame from resource `resource_id`: its title is the first line of that string.
  virtual BOOL LoadFrame(UINT resource_id, DWORD style = WS_OVERLAPPEDWINDOW,
                         CWnd* parent = nullptr);
  BOOL Create(LPCSTR class_name, LPCSTR title, DWORD style = WS_OVERLAPPEDWINDOW,
              const RECT& rect = RECT{0, 0, 640, 480}, CWnd* parent = nullptr);
};

// A hidden child control of a frame (its status line or text pane).
class CStatusBar : public CWnd {
 public:
  BOOL Create(CWnd* parent, UINT id = 0xE801);
};

// Free functions with the Windows names.
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exit_code);
// A message number of its own for `name` (case-insensitive), the same for every call in the
// process: 0xC000 to 0xFFFF; 0 for an empty name. A tray host that appears on the desktop reaches
// every top-level window as RegisterWindowMessageA("TaskbarCreated"), as a new taskbar does on
// Windows; the icons shown before must then be added anew.
UINT RegisterWindowMessageA(LPCSTR name);
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms,
                  void (*callback)(HWND, UINT, UINT_PTR, DWORD));
BOOL KillTimer(HWND hwnd, UINT_PTR id);
// A top-level window of this user's processes by class and title (either may be null).
HWND FindWindowA(LPCSTR class_name, LPCSTR title);
// The process id of the window's owner in `process_id` (when not null), also for a window of
// another process that FindWindowA found. The result stands for the owner's thread id, which this
// platform does not keep per window: it is the owner's process id too, the id of its main thread,
// where the programs make their windows. 0 (ERROR_INVALID_WINDOW_HANDLE) for no window.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id);
BOOL IsWindow(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int command);
BOOL UpdateWindow(HWND hwnd);
BOOL DestroyWindow(HWND hwnd);
BOOL SetForegroundWindow(HWND hwnd);
BOOL GetCursorPos(LPPOINT point);
BOOL SystemParametersInfoA(UINT action, UINT param, LPVOID value, UINT win_ini);
BOOL FlashWindow(HWND hwnd, BOOL invert);

// Cursors: only the arrow and the wait cursor exist.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
HCURSOR SetCursor(HCURSOR cursor);
class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  void Restore();

 private:
  HCURSOR previous_;
};

// Message boxes: IDOK, IDCANCEL, IDYES, IDNO, ...; 0 when the box cannot be shown.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Resources of the program's own module (instance handle null or AfxGetInstanceHandle()).
HINSTANCE AfxGetInstanceHandle();
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int buffer_size);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
BOOL DestroyIcon(HICON icon);
HMENU LoadMenuA(HINSTANCE instance, LPCSTR name);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
UINT EnableMenuItem(HMENU menu, UINT item, UINT flags);
BOOL DestroyMenu(HMENU menu);
// Opens the popup at (x, y) and waits until it closes; the owner's command-enable handlers run as
// it opens, and a chosen item reaches the owner as WM_COMMAND (or is returned with TPM_RETURNCMD).
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, LPCRECT rect);

class CMenu {
 public:
  CMenu() = default;
  ~CMenu();
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;
  HMENU m_hMenu = nullptr;
  BOOL LoadMenu(UINT id);
  BOOL DestroyMenu();
  // A view of popup `position`; owned by this menu.
  CMenu* GetSubMenu(int position);
  BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect = nullptr);

 private:
  std::vector<std::unique_ptr<CMenu>> views_;
  bool owns_ = true;
};

}  // namespace win
