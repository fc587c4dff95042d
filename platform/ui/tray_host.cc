/*
 * Resets the process's notification icons whenever the desktop's tray host comes or goes, and
 * numbers registered messages. Both events set the presence flag, empty Core's tray map and wake
 * the waiters on `changed`; an arrival also posts TaskbarCreated to the top-level windows so that
 * they can add their icons again. The icon records are guarded by Core's mutex, the message
 * numbers by a lock of their own.
 */
#include "platform/ui/tray_host.h"

#include <strings.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/last_error.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/window.h"

namespace platform::ui {
namespace {

std::atomic<bool> g_tray_host_present{true};

struct IgnoringCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

// Drops every icon record and has the backend take its picture away.
void ForgetIcons() {
  Core& core = TheCore();
  std::vector<std::pair<win::HWND, win::UINT>> keys;
  {
    // The map is emptied before the syncs run, because TraySync removes a picture when it finds no
    // record for the key.
    std::lock_guard lock(core.mutex);
    for (const auto& [key, record] : core.tray) keys.push_back(key);
    core.tray.clear();
  }
  for (const auto& [hwnd, uid] : keys) {
    ShowOnUiThread([hwnd = hwnd, uid = uid] { TheCore().backend->TraySync(hwnd, uid); });
  }
}

}  // namespace

void TrayHostAppeared() {
  if (!EnsureBackend()) return;
  Trace("tray host appeared");
  g_tray_host_present = true;
  // Comes before the posts below, or a handler's NIM_ADD could still meet the old record and fail.
  ForgetIcons();
  win::UINT taskbar_created = win::RegisterWindowMessageA("TaskbarCreated");
  std::vector<win::HWND> top_level;
  {
    Core& core = TheCore();
    std::lock_guard lock(core.mutex);
    for (const auto& [hwnd, record] : core.windows) {
      if (record->kind != WindowKind::kControl && record->parent == nullptr)
        top_level.push_back(hwnd);
    }
  }
  for (win::HWND hwnd : top_level) win::PostMessageA(hwnd, taskbar_created, 0, 0);
  NotifyChanged();
}

void TrayHostVanished() {
  if (!EnsureBackend()) return;
  Trace("tray host vanished");
  g_tray_host_present = false;
  ForgetIcons();
  NotifyChanged();
}

bool TrayHostPresent() {
  return g_tray_host_present.load();
}

}  // namespace platform::ui

namespace win {

UINT RegisterWindowMessageA(LPCSTR name) {
  if (name == nullptr || name[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  static std::mutex mutex;
  static std::map<std::string, UINT, platform::ui::IgnoringCase> registered;
  std::lock_guard lock(mutex);
  auto [it, added] = registered.emplace(name, 0);
  if (added) {
    // Registered messages take the range Windows gives them, 0xC000 to 0xFFFF.
    if (registered.size() > 0x4000) {
      registered.erase(it);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    // The size already counts the new name: the first gets 0xC000, the second 0xC001, the 0x4000th
    // 0xFFFF.
    it->second = static_cast<UINT>(0xC000 + registered.size() - 1);
  }
  return it->second;
}

}  // namespace win
