#include "app/bootup_watcher.h"

#include <atomic>

#include "app/tray_app.h"
#include "app/tray_icon.h"
#include "command/receiver_commands.h"
#include "hub/controller_state.h"
#include "hub/message_catalogue.h"
#include "platform/clock.h"
#include "platform/kernel/kernel_objects.h"
#include "receiver/receiver_notifications.h"

namespace {

std::atomic<bool> g_watcherWaits{false};

// How often the ordered end looks whether a receiver start has ended.
constexpr win::DWORD kStartPollMs = 500;

}  // namespace

bool BootupWatcherWaits() {
  return g_watcherWaits.load();
}

void PutIconBack() {
  CTrayIcon& icon = TheTrayIcon();
  std::lock_guard lock(icon.Lock());
  int id = LastIconId.load();
  if (id == kIconRemoved) {
    icon.SetTrayIcon(kIconReceiverStopped);
    return;
  }
  if (!icon.SetTrayIcon(id)) icon.SetTrayIcon(id);
}

win::BOOL CloseReceiverForEnd() {
  UnregisterNotificationsAtEnd();
  win::DWORD closeStatus = 0;
  if (!RequestReceiverClose(0, &closeStatus)) RequestReceiverClose(1, &closeStatus);
  return win::TRUE;
}

win::DWORD BootupWatcher(CTrayApp* app) {
  win::HANDLE endAll = win::CreateEventA(nullptr, win::TRUE, win::FALSE, kEndAllEventName);
  win::HANDLE logon = win::CreateEventA(nullptr, win::TRUE, win::FALSE, kLogonEventName);
  app->m_hEndAllEvent = endAll;
  app->m_hLogonEvent = logon;
  if (endAll == nullptr || logon == nullptr) {
    ShowCatalogueMessage(nullptr, IDS_WIN32_API_FAILED);
    if (endAll != nullptr) win::CloseHandle(endAll);
    if (logon != nullptr) win::CloseHandle(logon);
    app->m_hEndAllEvent = nullptr;
    app->m_hLogonEvent = nullptr;
    return 0;
  }

  g_watcherWaits = true;
  win::DWORD result = 0;
  for (;;) {
    const win::HANDLE events[2] = {endAll, logon};
    win::DWORD woken = win::WaitForMultipleObjects(2, events, win::FALSE, win::INFINITE);
    if (woken == win::WAIT_OBJECT_0) {
      result = 1;
      break;
    }
    if (woken != win::WAIT_OBJECT_0 + 1) break;
    // Reset before the icon goes back, not after: a logon signalled while it is being put back
    // (a tray host that comes and goes again at once) then wakes the next round instead of being
    // wiped out by the reset.
    win::ResetEvent(logon);
    PutIconBack();
  }
  g_watcherWaits = false;
  app->m_hEndAllEvent = nullptr;
  app->m_hLogonEvent = nullptr;
  win::CloseHandle(endAll);
  win::CloseHandle(logon);
  if (result != 1) return result;

  while (ReceiverState == ReceiverStateValue::Starting) win::Sleep(kStartPollMs);
  if (ReceiverState == ReceiverStateValue::Running) {
    ReceiverState = ReceiverStateValue::Ending;
    CloseReceiverForEnd();
  }
  // From here on no start can run.
  ReceiverState = ReceiverStateValue::Ending;
  if (CMainFrame* frame = app->MainFrame())
    win::PostMessageA(frame->m_hWnd, win::WM_ENDSESSION, 0, kEndSessionFromWatcher);
  return result;
}
