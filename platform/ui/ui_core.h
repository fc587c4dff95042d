// Inside the window framework: the window records, the message queue of the user-interface thread,
// timers, the shell's icon records, open message boxes and menus, and the backend interface. Every
// record is guarded by one mutex, so the control socket may read the whole state from its own
// thread while handlers run; handlers themselves are always called without it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/resource_types.h"
#include "platform/ui/ui_types.h"

struct sockaddr_un;  // <sys/un.h>

namespace win {
class CWnd;
}

namespace platform::ui {

enum class WindowKind { kFrame, kDialog, kControl };

struct ListColumn {
  std::string heading;
  int format = 0;
  int width = 0;
};

struct ListRow {
  std::vector<std::string> texts;  // one per column
  win::LPARAM data = 0;
  win::UINT state = 0;  // LVIS_SELECTED, LVIS_FOCUSED
};

struct WindowRecord {
  win::HWND hwnd = nullptr;
  win::CWnd* object = nullptr;                // the object that handles its messages, if any
  std::unique_ptr<win::CWnd> default_object;  // a plain wrapper for a control nobody subclassed
  WindowKind kind = WindowKind::kControl;
  win::res::ControlClass control_class = win::res::ControlClass::kStatic;
  std::string class_name;
  win::HWND parent = nullptr;
  std::vector<win::HWND> children;  // template order
  int id = 0;
  win::DWORD style = 0;
  std::string text;
  bool visible = false;
  bool enabled = true;
  win::RECT rect{};  // top level: screen coordinates; controls: the parent's client coordinates
  // Controls.
  int range_min = 0;
  int range_max = 100;
  int pos = 0;
  int step = 10;
  int tic_freq = 1;
  int base = 10;
  int text_limit = 0;
  win::HWND buddy = nullptr;
  win::UINT image_id = 0;  // SS_ICON / SS_BITMAP
  std::vector<ListColumn> columns;
  std::vector<ListRow> rows;
  // Top-level windows.
  win::UINT template_id = 0;
  int default_button = win::IDOK;
  bool caption_highlighted = false;
  int flash_count = 0;
  win::HWND focus = nullptr;
  bool modal_running = false;
  bool end_requested = false;
  win::INT_PTR end_result = 0;
  int title_fd = -1;     // the window-title file that FindWindowA of other processes reads
  void* view = nullptr;  // the backend's widget
};

struct TimerRecord {
  win::HWND hwnd;
  win::UINT_PTR id;
  std::uint64_t period_ms;
  std::uint64_t due_ms;
  void (*callback)(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) = nullptr;
};

struct TrayRecord {
  win::HWND hwnd = nullptr;
  win::UINT uid = 0;
  win::UINT callback_message = 0;
  win::HICON icon = nullptr;
  std::string tip;
};

struct BoxRecord {
  int number = 0;
  win::HWND owner = nullptr;
  std::string text;
  std::string caption;
  win::UINT type = 0;
  int result = 0;  // 0 while open
  bool on_ui_thread = false;
};

struct MenuItemRecord {
  win::UINT id = 0;
  std::string text;
  win::UINT flags = 0;  // MF_GRAYED, MF_SEPARATOR, MF_POPUP, MF_CHECKED
  std::vector<MenuItemRecord> items;
};

struct OpenMenu {
  win::HWND owner = nullptr;
  std::vector<MenuItemRecord> items;  // as shown, with their enable state
  win::POINT at{};
  int chosen = -1;  // -1 open, 0 dismissed, else the command id
  void* view = nullptr;
};

// A drawing operation of an owner-painted control, as the recording device context keeps it.
struct PaintOp {
  std::string text;
};

class DeviceContext {
 public:
  virtual ~DeviceContext() = default;
  virtual bool Pie(int l, int t, int r, int b, int x1, int y1, int x2, int y2, win::COLORREF brush,
                   bool null_brush) = 0;
  virtual bool FillRect(const win::RECT& rect, win::COLORREF color) = 0;
};

struct QueuedMessage {
  win::HWND hwnd = nullptr;
  win::UINT message = 0;
  win::WPARAM wparam = 0;
  win::LPARAM lparam = 0;
  std::function<void()> task;  // a call to run on the user-interface thread instead of a message
  struct SendWait* send = nullptr;
};

struct SendWait {
  std::atomic<std::uint32_t> done{0};
  win::LRESULT result = 0;
};

// What a backend does. All calls but Wake come on the user-interface thread.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* Name() const = 0;
  // Makes a WaitForWork in progress (or the next one) return; any thread.
  virtual void Wake() = 0;
  // Sleeps until Wake, queue_word differs from `seen`, a native event, or platform time
  // `deadline_ms`; handles native events.
  virtual void WaitForWork(std::optional<std::uint64_t> deadline_ms, std::uint32_t seen) = 0;

  virtual void TopLevelCreated(WindowRecord&) {}
  virtual void WindowChanged(WindowRecord&) {}
  virtual void TopLevelDestroyed(WindowRecord&) {}
  virtual void Repaint(WindowRecord&) {}
  // Whether the notification area takes icons now; any thread.
  virtual bool TrayAvailable() { return true; }
  // Shows the icon record (hwnd, uid) as it now is, or removes its picture when the record is gone.
  virtual void TraySync(win::HWND, win::UINT) {}
  // Shows open box `number` as its record holds it, or removes its window when the box is gone.
  virtual void BoxSync(int) {}
  // A backend without anyone to answer boxes says a box's text itself and gives the answer that
  // the box is taken to have; none: the box waits for its answer.
  virtual std::optional<int> AnswerBoxItself(const std::string& /*caption*/,
                                             const std::string& /*text*/, win::UINT /*type*/) {
    return std::nullopt;
  }
  virtual bool MenuOpen(OpenMenu&) { return true; }
  virtual void MenuClose(OpenMenu&) {}
  virtual win::POINT CursorPos() { return {1000, 740}; }
  virtual win::RECT WorkArea() { return {0, 0, 1024, 738}; }
  virtual void WaitCursor(bool) {}
};

// The process-wide state of the framework.
struct Core {
  std::recursive_mutex mutex;
  std::condition_variable_any changed;  // any state change; waiters hold `mutex`
  std::unique_ptr<Backend> backend;
  std::thread::id ui_thread;
  bool ui_thread_set = false;

  std::map<win::HWND, std::unique_ptr<WindowRecord>> windows;
  std::uintptr_t next_hwnd = 0x10;
  std::deque<QueuedMessage> sent;
  std::deque<QueuedMessage> posted;
  std::atomic<std::uint32_t> queue_word{0};
  std::vector<TimerRecord> timers;
  std::map<std::pair<win::HWND, win::UINT>, TrayRecord> tray;
  std::vector<BoxRecord*> boxes;
  int next_box = 1;
  int other_thread_boxes_unanswered = 0;  // scopes in which other threads' boxes close at once
  std::vector<OpenMenu*> menus;
  bool quit = false;
  int quit_code = 0;
  std::uint64_t modal_epoch = 0;  // counts nested loops entered; the control socket watches it
  bool wait_cursor = false;
  win::HWND foreground = nullptr;
  std::map<std::string, int> failures;  // injected failures: call name -> how many calls fail
  bool trace = false;
};

Core& TheCore();

// Chooses and starts the backend from LUMIVOX_UI on first use; false with a one-line reason.
bool EnsureBackend(std::string* error = nullptr);
bool OnUiThread();

WindowRecord* FindWindowRecord(win::HWND hwnd);         // caller holds the mutex
WindowRecord* FindChild(WindowRecord& parent, int id);  // caller holds the mutex

// Runs `fn` on the user-interface thread and waits for it (inline when already there).
void RunOnUiThread(const std::function<void()>& fn);
// Queues `fn` for the user-interface thread without waiting.
void PostTask(std::function<void()> fn);
// Runs `fn` at once on the user-interface thread, else queues it there without waiting: for the
// pictures of records that other threads change, so that no thread waits for a busy window thread.
void ShowOnUiThread(std::function<void()> fn);

// Calls the window's handler (user-interface thread).
win::LRESULT Dispatch(win::HWND hwnd, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);

// Runs the message loop until `done` holds or the application quits. Returns false on quit.
bool RunModalLoop(const std::function<bool()>& done);
int RunMainLoop();

// True when an injected failure for `call` consumes this call.
bool InjectedFailure(const char* call);

void NotifyChanged();  // wakes every waiter on `changed`
void Trace(const std::string& line);

// `text` with C escapes, so that it stays on its line and shows every byte: \n, \r, \t, \", \\ and
// \xHH for the other control characters (below 0x20, and 0x7f); other bytes as they are.
std::string Escape(const std::string& text);
// `text` escaped, in double quotes.
std::string Quote(const std::string& text);

// Geometry of dialog units.
win::RECT DialogUnitsToPixels(int x, int y, int cx, int cy);

// Window titles that FindWindowA of the user's other processes sees.
void PublishTitle(WindowRecord& record);
void WithdrawTitle(WindowRecord& record);
// Whether another live process of the user shows such a window; its process id in `owner` (when
// not null).
bool FindPublishedTitle(const char* class_name, const char* title, int* owner = nullptr);

// The catalogue the program handed over (win::AfxSetResourceCatalogue), else an empty one.
const win::res::Catalogue& Resources();
win::HICON IconHandle(win::UINT id);
win::UINT IconId(win::HICON icon);

// The user's actions, from the Qt widgets and from the control socket alike. Each runs on the
// user-interface thread and returns an empty text, or what was wrong.
std::string UserPressButton(win::HWND dialog, int control_id);
std::string UserKey(win::HWND dialog, const std::string& key);
std::string UserCloseBox(win::HWND dialog);
std::string UserSetControl(win::HWND dialog, int control_id, const std::string& value);
std::string UserSelectRow(win::HWND dialog, int control_id, int row);
std::string UserTrayMouse(win::UINT uid, const std::vector<win::UINT>& messages);
std::string UserChooseMenu(int command);                           // 0 dismisses
std::string UserAnswerBox(int number, const std::string& answer);  // number 0: the newest box

// The buttons of a message box type and what each returns.
struct BoxButton {
  const char* name;
  int result;
};
std::vector<BoxButton> BoxButtons(win::UINT type);

// The state as text, one record per line (the control socket's reply to "state").
std::string DescribeState(const std::string& what);
std::vector<PaintOp> RecordPaint(win::HWND control);
// Paints `hwnd` into `device` (user-interface thread): its OnPaint runs with a CPaintDC over it.
void PaintWithDevice(win::HWND hwnd, DeviceContext* device);

void StartControlSocket();
void StopControlSocket();
// The address that reaches the control socket at `path`. One in the runtime directory's ui/ is
// reached through that directory's checked descriptor (then `directory` gets the descriptor and
// `name` the socket's name in it), so that a ui/ swapped after the check is never reached; any
// other path is taken as named (`directory` -1). False when the address cannot be made.
bool ControlSocketAddress(const std::string& path, sockaddr_un* address, int* directory = nullptr,
                          std::string* name = nullptr);

std::unique_ptr<Backend> MakeHeadlessBackend();
// Headless without a control socket, whose boxes are said on standard error ("<program>: <caption>:
// <text>") and taken as answered with their first button: for a program that has no display and
// needs none.
std::unique_ptr<Backend> MakeConsoleBackend(const std::string& program);
// Runs on the console backend from now on, when no backend has been chosen yet; false otherwise.
bool UseConsoleBackend(const std::string& program);
// The backend that shows the user's desktop: Qt 6 Widgets on Linux ("qt"), the Win32 API on
// Windows ("win32"). Null with the reason when the desktop cannot be reached.
std::unique_ptr<Backend> MakeDesktopBackend(std::string* error);
const char* DesktopBackendName();

}  // namespace platform::ui
