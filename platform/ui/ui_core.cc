/*
 * Runs the message queues, timers and loops behind a set of Win32-style window calls, with one
 * shared Core as their state. A call puts its work into the sent or posted queue under core.mutex,
 * bumps queue_word and wakes the UI thread, whose loop takes one piece at a time and runs it with
 * the mutex released. The thread that creates the backend becomes the UI thread, so that must be
 * the thread that will run the loop. WM_QUIT ends the nested loops from the inside out, and
 * RunMainLoop clears it.
 */
#include "platform/ui/ui_core.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "platform/clock.h"
#include "platform/futex.h"
#include "platform/last_error.h"
#include "platform/ui/application.h"
#include "platform/ui/ui_testing.h"
#include "platform/ui/window.h"

namespace platform::ui {

Core& TheCore() {
  static Core* core = new Core;  // never destroyed: threads may still report while the process ends
  return *core;
}

// False on every thread until a backend exists, so callers that may run that early test
// ui_thread_set as well.
bool OnUiThread() {
  Core& core = TheCore();
  return core.ui_thread_set && core.ui_thread == std::this_thread::get_id();
}

// The first successful call picks the backend, and later calls return at once. After a failure
// core.backend stays null and no UI thread is set, so the next call tries again from the start.
bool EnsureBackend(std::string* error) {
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  if (core.backend) return true;
  const char* trace = getenv("LUMIVOX_UI_TRACE");
  core.trace = trace != nullptr && trace[0] != '\0' && strcmp(trace, "0") != 0;
  const char* choice = getenv("LUMIVOX_UI");
  const std::string desktop = DesktopBackendName();
  // An empty LUMIVOX_UI counts as unset and gives the desktop's own backend.
  std::string name = choice != nullptr && choice[0] != '\0' ? choice : desktop;
  std::string reason;
  if (name == "headless") {
    core.backend = MakeHeadlessBackend();
  } else if (name == desktop) {
    core.backend = MakeDesktopBackend(&reason);
  } else {
    reason =
        "LUMIVOX_UI=" + name + " is not a user interface (use \"" + desktop + "\" or \"headless\")";
  }
  if (!core.backend) {
    if (error != nullptr) *error = reason;
    return false;
  }
  core.ui_thread = std::this_thread::get_id();
  core.ui_thread_set = true;
  // The headless backend gets the control socket whatever LUMIVOX_UI_CONTROL says; a desktop
  // backend gets it only for the exact value "1".
  bool control = name == "headless";
  const char* wanted = getenv("LUMIVOX_UI_CONTROL");
  if (wanted != nullptr && strcmp(wanted, "1") == 0) control = true;
  if (control) StartControlSocket();
  return true;
}

bool StartBackend(std::string* error) {
  return EnsureBackend(error);
}

// Has to come before anything that calls EnsureBackend: once a backend exists it is kept and this
// returns false. The environment is not read here, so neither tracing nor the control socket is
// switched on.
bool UseConsoleBackend(const std::string& program) {
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  if (core.backend) return false;
  core.backend = MakeConsoleBackend(program);
  core.ui_thread = std::this_thread::get_id();
  core.ui_thread_set = true;
  return true;
}

// Takes no lock itself, since its callers already hold core.mutex. The map owns the record, so the
// pointer is good only while the window stays in the map.
WindowRecord* FindWindowRecord(win::HWND hwnd) {
  Core& core = TheCore();
  auto it = core.windows.find(hwnd);
  return it == core.windows.end() ? nullptr : it->second.get();
}

// Looks at direct children only and returns the first match, so for an id that several controls
// share, such as -1, the later ones are not reached. The caller holds core.mutex, as for
// FindWindowRecord.
WindowRecord* FindChild(WindowRecord& parent, int id) {
  for (win::HWND child : parent.children) {
    WindowRecord* record = FindWindowRecord(child);
    if (record != nullptr && record->id == id) return record;
  }
  return nullptr;
}

void NotifyChanged() {
  TheCore().changed.notify_all();
}

void Trace(const std::string& line) {
  Core& core = TheCore();
  if (!core.trace) return;
  printf("lumivox-ui: %s\n", line.c_str());
  fflush(stdout);
}

// Keeps any text on one line of printable output: a newline becomes a backslash and "n", and byte
// 0x1b becomes "\x1b". Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would count
        // as below 0x20 and be escaped.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          static constexpr char kHexDigits[] = "0123456789abcdef";
          out += "\\x";
          out += kHexDigits[static_cast<unsigned char>(c) >> 4];
          out += kHexDigits[static_cast<unsigned char>(c) & 0xf];
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string Quote(const std::string& text) {
  return "\"" + Escape(text) + "\"";
}

namespace {

// Call it after the work is queued and the mutex released. LoopOnce compares queue_word with the
// value it read before looking at the queues; a bump ahead of the push could be seen together with
// a still empty queue, and the loop would sleep on top of the new work.
void WakeLoop() {
  Core& core = TheCore();
  core.queue_word.fetch_add(1);
  FutexWake(core.queue_word, INT32_MAX, FutexScope::kPrivate);
  if (core.backend) core.backend->Wake();
}

}  // namespace

void PostTask(std::function<void()> fn) {
  Core& core = TheCore();
  {
    std::lock_guard lock(core.mutex);
    QueuedMessage m;
    m.task = std::move(fn);
    core.posted.push_back(std::move(m));
  }
  WakeLoop();
}

// Does not wait when it has to post, so fn may run after the caller has returned and must own what
// it uses. On the UI thread, or before there is one, fn has finished on return.
void ShowOnUiThread(std::function<void()> fn) {
  if (OnUiThread() || !TheCore().ui_thread_set) {
    fn();
  } else {
    PostTask(std::move(fn));
  }
}

// Blocks until the UI thread has run fn, which may therefore refer to the caller's locals. The
// caller must not hold core.mutex, because the loop needs it to take the message.
void RunOnUiThread(const std::function<void()>& fn) {
  if (OnUiThread() || !TheCore().ui_thread_set) {
    fn();
    return;
  }
  Core& core = TheCore();
  SendWait wait;
  {
    std::lock_guard lock(core.mutex);
    QueuedMessage m;
    m.task = fn;
    // The queue keeps a pointer to this stack object; it stays valid because the function does not
    // return before done is set.
    m.send = &wait;
    core.sent.push_back(std::move(m));
  }
  WakeLoop();
  while (wait.done.load() == 0) FutexWait(wait.done, 0, FutexScope::kPrivate, std::nullopt);
}

// Uses up one planned failure per call: after InjectFailures("SetTimer", 2) the next two SetTimer
// calls fail and the third goes through.
bool InjectedFailure(const char* call) {
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  auto it = core.failures.find(call);
  if (it == core.failures.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

void InjectFailures(const std::string& call, int count) {
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  core.failures[call] = count;
}

// Gives the period in force, after SetTimer has raised it to the minimum, or nothing when the
// window has no such timer.
std::optional<std::uint64_t> TimerPeriod(win::HWND hwnd, std::uintptr_t id) {
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  for (const TimerRecord& t : core.timers) {
    if (t.hwnd == hwnd && t.id == id) return t.period_ms;
  }
  return std::nullopt;
}

win::RECT DialogUnitsToPixels(int x, int y, int cx, int cy) {
  // The base units of an 8-point dialog font: 6 by 13 pixels per 4 by 8 dialog units.
  auto h = [](int v) { return v * 6 / 4; };
  // Both corners are converted, not the size, so controls that touch in dialog units also touch in
  // pixels. With x = 5 and cx = 5 the edges are 7 and 15, a width of 8, where converting cx alone
  // would give 7.
  auto v = [](int u) { return u * 13 / 8; };
  return {h(x), v(y), h(x + cx), v(y + cy)};
}

// Packs the resource id into the low 16 bits under a fixed tag: id 128 becomes 0x1C000080. IconId
// takes it apart again; an id above 0xFFFF would disturb the tag and come back as 0.
win::HICON IconHandle(win::UINT id) {
  return reinterpret_cast<win::HICON>(static_cast<std::uintptr_t>(0x1C000000u | id));
}

// Returns 0 for null and for any handle without the tag, so 0 means "no icon" to callers.
win::UINT IconId(win::HICON icon) {
  auto value = reinterpret_cast<std::uintptr_t>(icon);
  if ((value & 0xFFFF0000u) != 0x1C000000u) return 0;
  return static_cast<win::UINT>(value & 0xFFFF);
}

// --- Dispatch and loops ---------------------------------------------------------------------

win::LRESULT Dispatch(win::HWND hwnd, win::UINT message, win::WPARAM wparam, win::LPARAM lparam) {
  // The target is looked up under the mutex but called without it, because window procedures
  // themselves post messages and set timers, which take the same mutex.
  win::CWnd* object = nullptr;
  {
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    WindowRecord* record = FindWindowRecord(hwnd);
    if (record == nullptr) {
      win::SetLastError(win::ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // The program's own object goes first; a window without one is served by the default object
    // its record owns.
    object = record->object != nullptr ? record->object : record->default_object.get();
  }
  if (object == nullptr) return 0;
  return object->WindowProc(message, wparam, lparam);
}

namespace {

// Takes one sent message, else one posted message, else one due timer; runs it. False when nothing
// was there.
bool DispatchOne(std::optional<std::uint64_t>* next_deadline) {
  Core& core = TheCore();
  QueuedMessage message;
  bool have = false;
  bool is_timer = false;
  TimerRecord timer{};
  {
    std::lock_guard lock(core.mutex);
    // Sent messages go ahead of posted ones because a thread stands blocked on each. Timers are
    // looked at only when both queues are empty, so a steady flow of messages holds them back.
    if (!core.sent.empty()) {
      message = std::move(core.sent.front());
      core.sent.pop_front();
      have = true;
    } else if (!core.posted.empty()) {
      message = std::move(core.posted.front());
      core.posted.pop_front();
      have = true;
    } else {
      std::uint64_t now = ClockNowMs();
      std::optional<std::uint64_t> next;
      for (TimerRecord& t : core.timers) {
        if (t.due_ms <= now && !is_timer) {
          // The next tick counts from now, not from the missed due time, so a late loop does not
          // catch up. A 100 ms timer due at 1000 and seen at 1350 fires once and is next due at
          // 1450.
          t.due_ms = now + t.period_ms;
          timer = t;
          is_timer = true;
        }
        // Runs after the fired timer has been moved on, so the deadline covers its next tick as
        // well as other timers already due.
        if (!next || t.due_ms < *next) next = t.due_ms;
      }
      *next_deadline = next;
    }
  }
  if (is_timer) {
    // The timer is a copy and the mutex is free, so the callback may change or kill any timer, its
    // own included.
    if (timer.callback != nullptr) {
      timer.callback(timer.hwnd, win::WM_TIMER, timer.id, win::GetTickCount());
    } else {
      Dispatch(timer.hwnd, win::WM_TIMER, timer.id, 0);
    }
    return true;
  }
  if (!have) return false;
  if (message.task) {
    message.task();
  } else if (message.message == win::WM_QUIT) {
    {
      std::lock_guard lock(core.mutex);
      // Only the flag is set here; the loops see it between two messages, and whatever was queued
      // behind WM_QUIT stays in the queue.
      core.quit = true;
      core.quit_code = static_cast<int>(message.wparam);
    }
    NotifyChanged();  // boxes waiting on other threads give up too
  } else {
    win::LRESULT result = Dispatch(message.hwnd, message.message, message.wparam, message.lparam);
    if (message.send != nullptr) message.send->result = result;
  }
  // The result is stored before done, since the sender reads it as soon as it sees 1. Tasks are
  // released here too, but leave no result.
  if (message.send != nullptr) {
    message.send->done.store(1);
    FutexWake(message.send->done, INT32_MAX, FutexScope::kPrivate);
  }
  return true;
}

bool LoopOnce() {
  Core& core = TheCore();
  // Read before the queues are examined: if the word has changed by the time nothing was found,
  // work came in meanwhile and the loop looks again instead of sleeping. The same value goes to
  // WaitForWork to cover the remaining gap.
  std::uint32_t seen = core.queue_word.load();
  std::optional<std::uint64_t> deadline;
  if (DispatchOne(&deadline)) return true;
  {
    std::lock_guard lock(core.mutex);
    if (core.quit) return false;
  }
  if (core.queue_word.load() != seen) return true;
  core.backend->WaitForWork(deadline, seen);
  return true;
}

}  // namespace

// Returns true when done() holds and false when the program is quitting; done() is asked first, so
// it wins if both apply. It is asked only between two rounds of LoopOnce, so whatever makes it
// true must also wake the loop. On quit the flag stays set for the loop outside.
bool RunModalLoop(const std::function<bool()>& done) {
  Core& core = TheCore();
  {
    std::lock_guard lock(core.mutex);
    ++core.modal_epoch;
  }
  NotifyChanged();
  for (;;) {
    if (done()) return true;
    {
      std::lock_guard lock(core.mutex);
      if (core.quit) return false;
    }
    LoopOnce();
  }
}

int RunMainLoop() {
  Core& core = TheCore();
  RunModalLoop([] { return false; });
  // The outermost loop takes WM_QUIT; nested loops leave it for the loop around them.
  std::lock_guard lock(core.mutex);
  core.quit = false;
  return core.quit_code;
}

}  // namespace platform::ui

namespace win {

using platform::ui::Core;
using platform::ui::TheCore;
using platform::ui::WindowRecord;

// A null hwnd is accepted and queued without a window. The window is looked up again on delivery,
// so a message whose window has gone by then is dropped by Dispatch.
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Core& core = TheCore();
  {
    std::lock_guard lock(core.mutex);
    if (hwnd != nullptr && platform::ui::FindWindowRecord(hwnd) == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    platform::ui::QueuedMessage m;
    m.hwnd = hwnd;
    m.message = message;
    m.wparam = wParam;
    m.lparam = lParam;
    core.posted.push_back(std::move(m));
  }
  core.queue_word.fetch_add(1);
  platform::FutexWake(core.queue_word, INT32_MAX, platform::FutexScope::kPrivate);
  // Work may be queued before a backend exists; it then waits for the first loop.
  if (core.backend) core.backend->Wake();
  return TRUE;
}

// On the UI thread the window procedure is called directly, ahead of everything queued. From
// another thread the call blocks until the loop has handled the message, so the caller must not
// hold core.mutex.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Core& core = TheCore();
  {
    std::lock_guard lock(core.mutex);
    if (platform::ui::FindWindowRecord(hwnd) == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  if (platform::ui::OnUiThread() || !core.ui_thread_set) {
    return platform::ui::Dispatch(hwnd, message, wParam, lParam);
  }
  platform::ui::SendWait wait;
  {
    std::lock_guard lock(core.mutex);
    platform::ui::QueuedMessage m;
    m.hwnd = hwnd;
    m.message = message;
    m.wparam = wParam;
    m.lparam = lParam;
    m.send = &wait;
    core.sent.push_back(std::move(m));
  }
  core.queue_word.fetch_add(1);
  platform::FutexWake(core.queue_word, INT32_MAX, platform::FutexScope::kPrivate);
  if (core.backend) core.backend->Wake();
  while (wait.done.load() == 0) {
    platform::FutexWait(wait.done, 0, platform::FutexScope::kPrivate, std::nullopt);
  }
  return wait.result;
}

// Quitting goes through the posted queue, so messages posted earlier are still delivered first.
void PostQuitMessage(int exit_code) {
  Core& core = TheCore();
  {
    std::lock_guard lock(core.mutex);
    platform::ui::QueuedMessage m;
    m.message = WM_QUIT;
    m.wparam = static_cast<WPARAM>(exit_code);
    core.posted.push_back(std::move(m));
  }
  core.queue_word.fetch_add(1);
  platform::FutexWake(core.queue_word, INT32_MAX, platform::FutexScope::kPrivate);
  if (core.backend) core.backend->Wake();
}

int RunMessageLoop() {
  std::string error;
  if (!platform::ui::EnsureBackend(&error)) return 1;
  return platform::ui::RunMainLoop();
}

namespace {
constexpr std::size_t kMaxTimers = 10000;
constexpr UINT kMinimumTimerMs = 10;
}  // namespace

// A second call for the same window and id replaces period and callback and starts the wait
// afresh. An elapse_ms of 1 becomes 10.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms,
                  void (*callback)(HWND, UINT, UINT_PTR, DWORD)) {
  Core& core = TheCore();
  if (platform::ui::InjectedFailure("SetTimer")) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return 0;
  }
  {
    std::lock_guard lock(core.mutex);
    if (platform::ui::FindWindowRecord(hwnd) == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    std::uint64_t period = std::max<UINT>(elapse_ms, kMinimumTimerMs);
    std::uint64_t due = platform::ClockNowMs() + period;
    auto it = std::find_if(
        core.timers.begin(), core.timers.end(),
        [&](const platform::ui::TimerRecord& t) { return t.hwnd == hwnd && t.id == id; });
    if (it != core.timers.end()) {
      it->period_ms = period;
      it->due_ms = due;
      it->callback = callback;
    } else {
      if (core.timers.size() >= kMaxTimers) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return 0;
      }
      core.timers.push_back({hwnd, id, period, due, callback});
    }
  }
  // The loop may be asleep until a later deadline, or with none; waking it makes it take the new
  // timer into account.
  core.queue_word.fetch_add(1);
  platform::FutexWake(core.queue_word, INT32_MAX, platform::FutexScope::kPrivate);
  if (core.backend) core.backend->Wake();
  // Zero means failure, so a timer with id 0 reports 1, though it is kept, and killed, under id 0.
  return id != 0 ? id : 1;
}

// Needs no wake: a loop sleeping towards the old deadline finds nothing due and works out the next
// one. Ticks are not queued, so none is left over.
BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  auto it = std::find_if(
      core.timers.begin(), core.timers.end(),
      [&](const platform::ui::TimerRecord& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == core.timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  core.timers.erase(it);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  return platform::ui::FindWindowRecord(hwnd) != nullptr ? TRUE : FALSE;
}

namespace {

// Far above the handles of this process's own windows, which count up from 0x10.
constexpr std::uintptr_t kForeignWindowBase = std::uintptr_t{0x7FFF} << 32;

}  // namespace

// Searches this process's windows first, leaving out controls, then other processes' published
// titles with the mutex released. A null class or title matches anything.
HWND FindWindowA(LPCSTR class_name, LPCSTR title) {
  Core& core = TheCore();
  {
    std::lock_guard lock(core.mutex);
    for (auto& [hwnd, record] : core.windows) {
      if (record->kind == platform::ui::WindowKind::kControl) continue;
      if (class_name != nullptr && record->class_name != class_name) continue;
      if (title != nullptr && record->text != title) continue;
      return hwnd;
    }
  }
  int owner = 0;
  if (platform::ui::FindPublishedTitle(class_name, title, &owner)) {
    // A window of another process: it exists, but this process cannot reach it by handle. The
    // handle carries the owner's process id, for GetWindowThreadProcessId.
    return reinterpret_cast<HWND>(kForeignWindowBase + static_cast<std::uintptr_t>(owner));
  }
  SetLastError(ERROR_SUCCESS);
  return nullptr;
}

// Returns the process id both ways; no thread id is given. A handle FindWindowA made for process
// 1234 is 0x7FFF000004D2, and subtracting the base yields 1234 again.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) {
  const auto value = reinterpret_cast<std::uintptr_t>(hwnd);
  DWORD owner = 0;
  if (value > kForeignWindowBase) {
    owner = static_cast<DWORD>(value - kForeignWindowBase);
  } else if (IsWindow(hwnd)) {
    owner = static_cast<DWORD>(getpid());
  } else {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (process_id != nullptr) *process_id = owner;
  return owner;
}

BOOL GetCursorPos(LPPOINT point) {
  if (point == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!platform::ui::EnsureBackend()) {
    *point = {0, 0};
    return FALSE;
  }
  *point = TheCore().backend->CursorPos();
  return TRUE;
}

BOOL SystemParametersInfoA(UINT action, UINT, LPVOID value, UINT) {
  if (action != SPI_GETWORKAREA || value == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!platform::ui::EnsureBackend()) return FALSE;
  *static_cast<RECT*>(value) = TheCore().backend->WorkArea();
  return TRUE;
}

namespace {
HCURSOR const kArrowCursor = reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(32512));
HCURSOR const kWaitCursor = reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(32514));
}  // namespace

HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) {
  if (name == IDC_WAIT) return kWaitCursor;
  if (name == IDC_ARROW) return kArrowCursor;
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

// Every handle but the wait cursor, null included, counts as the arrow. The backend is told only
// on a change.
HCURSOR SetCursor(HCURSOR cursor) {
  Core& core = TheCore();
  bool wait = cursor == kWaitCursor;
  bool was;
  {
    std::lock_guard lock(core.mutex);
    was = core.wait_cursor;
    core.wait_cursor = wait;
  }
  if (was != wait) {
    platform::ui::Trace(std::string("cursor ") + (wait ? "wait" : "arrow"));
    // Captured by value, as the call may run later. With no UI thread yet it runs right here and
    // may create the backend, which makes the calling thread the UI thread.
    platform::ui::ShowOnUiThread([wait] {
      if (platform::ui::EnsureBackend()) TheCore().backend->WaitCursor(wait);
    });
    platform::ui::NotifyChanged();
  }
  return was ? kWaitCursor : kArrowCursor;
}

// Nested objects undo themselves in order: an inner one remembers the wait cursor and puts it
// back, and the outer one brings back the arrow.
CWaitCursor::CWaitCursor() : previous_(SetCursor(LoadCursorA(nullptr, IDC_WAIT))) {}
CWaitCursor::~CWaitCursor() {
  Restore();
}
void CWaitCursor::Restore() {
  if (previous_ != nullptr) SetCursor(previous_);
  // Lets only the first Restore act, so the destructor does not overwrite a cursor set after an
  // explicit call.
  previous_ = nullptr;
}

HINSTANCE AfxGetInstanceHandle() {
  return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x400000));
}

// Copies what fits and always terminates it: eight characters into a buffer of 5 give four and a
// return value of 4. An unknown id leaves an empty string.
int LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int buffer_size) {
  const win::res::StringEntry* entry = platform::ui::Resources().FindString(id);
  if (buffer == nullptr || buffer_size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = '\0';
  if (entry == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  std::size_t n =
      std::min<std::size_t>(entry->text.size(), static_cast<std::size_t>(buffer_size - 1));
  memcpy(buffer, entry->text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

HICON LoadIconA(HINSTANCE, LPCSTR name) {
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  UINT id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name));
  if (platform::ui::Resources().FindIcon(id) == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return platform::ui::IconHandle(id);
}

// Nothing is freed, since a handle is only a tagged id and stays usable; the result just tells
// whether it was an icon handle.
BOOL DestroyIcon(HICON icon) {
  return platform::ui::IconId(icon) != 0 ? TRUE : FALSE;
}

}  // namespace win
