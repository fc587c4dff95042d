/*
 * Keeps a record of each tray icon, keyed by window and icon number, between the program's calls
 * and the backend that draws the icon. Shell_NotifyIconA checks a request, changes the record
 * under core.mutex and then has the window thread bring the picture into line. UserTrayMouse goes
 * the other way: it reads the callback from a record and posts mouse messages to the icon's
 * window.
 */
#include "platform/ui/shell.h"

#include <string.h>

#include "platform/last_error.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/window.h"

namespace platform::ui {

namespace {
std::string DescribeIcon(const TrayRecord& r) {
  return "icon=" + std::to_string(IconId(r.icon)) + " tip=" + Quote(r.tip);
}
}  // namespace

// A uid of 0 takes the first icon in the map's order. An empty result means the messages were
// posted; otherwise it is the reason they were not.
std::string UserTrayMouse(win::UINT uid, const std::vector<win::UINT>& messages) {
  Core& core = TheCore();
  win::HWND hwnd = nullptr;
  win::UINT callback = 0;
  win::UINT id = 0;
  {
    // The fields are copied out so that posting happens after the lock is released.
    std::lock_guard lock(core.mutex);
    for (auto& [key, record] : core.tray) {
      if (uid != 0 && key.second != uid) continue;
      hwnd = record.hwnd;
      callback = record.callback_message;
      id = record.uid;
      break;
    }
  }
  if (hwnd == nullptr) return "no tray icon is shown";
  if (callback == 0) return "the tray icon has no callback message";
  // The callback carries the icon number in wParam and the mouse message in lParam.
  for (win::UINT message : messages) win::PostMessageA(hwnd, callback, id, static_cast<win::LPARAM>(message));
  return "";
}

}  // namespace platform::ui

namespace win {

using platform::ui::Core;
using platform::ui::TheCore;
using platform::ui::TrayRecord;

BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
  if (data == nullptr || (data->cbSize != NOTIFYICONDATAA_V1_SIZE && data->cbSize != sizeof(NOTIFYICONDATAA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (message != NIM_ADD && message != NIM_MODIFY && message != NIM_DELETE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!platform::ui::EnsureBackend()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (platform::ui::InjectedFailure("Shell_NotifyIconA")) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  Core& core = TheCore();
  // The record changes on the calling thread; its picture follows on the window thread, so that a
  // thread that holds a lock of its own never waits for a busy window thread here.
  auto key = std::make_pair(data->hWnd, data->uID);
  std::string trace;
  {
    std::lock_guard lock(core.mutex);
    auto it = core.tray.find(key);
    bool exists = it != core.tray.end();
    // Refuses an add for a key already there (true == true) and a modify or delete for one that
    // isn't (false == false). Past this point `it` is valid for anything but an add.
    if ((message == NIM_ADD) == exists) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Asked for an add alone, so a delete still goes through when the window has no record any
    // more.
    if (message == NIM_ADD && platform::ui::FindWindowRecord(data->hWnd) == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Checked before a record is made, so an add refused here leaves nothing behind and can be
    // repeated as an add.
    if (message != NIM_DELETE && !core.backend->TrayAvailable()) {
      SetLastError(ERROR_TIMEOUT);
      return FALSE;
    }
    if (message == NIM_DELETE) {
      core.tray.erase(it);
      trace = "tray delete " + std::to_string(data->uID);
    } else {
      if (!exists) {
        TrayRecord fresh;
        fresh.hwnd = data->hWnd;
        fresh.uid = data->uID;
        it = core.tray.emplace(key, fresh).first;
      }
      TrayRecord& record = it->second;
      // Only the fields flagged in uFlags are taken: a modify with NIF_TIP alone keeps the icon
      // and callback set earlier.
      if ((data->uFlags & NIF_MESSAGE) != 0) record.callback_message = data->uCallbackMessage;
      if ((data->uFlags & NIF_ICON) != 0) record.icon = data->hIcon;
      if ((data->uFlags & NIF_TIP) != 0) {
        record.tip = std::string(data->szTip, strnlen(data->szTip, sizeof data->szTip - 1));
      }
      trace = std::string("tray ") + (message == NIM_ADD ? "add " : "modify ") + std::to_string(record.uid) + " " +
              platform::ui::DescribeIcon(record);
    }
  }
  platform::ui::Trace(trace);
  HWND hwnd = data->hWnd;
  UINT uid = data->uID;
  // The key is captured by value because `data` is the caller's and may be gone when this runs.
  // After a delete the record has already been erased by then.
  platform::ui::ShowOnUiThread([hwnd, uid] { TheCore().backend->TraySync(hwnd, uid); });
  platform::ui::NotifyChanged();
  return TRUE;
}

}  // namespace win
