// The receiver's start and stop sequences.
#include <cstring>

#include "command/receiver_commands.h"
#include "hub/controller_state.h"
#include "hub/menu_enable_state.h"
#include "hub/message_catalogue.h"
#include "hub/setting_bounds.h"
#include "platform/clock.h"
#include "platform/kernel/kernel_objects.h"
#include "receiver/launcher.h"
#include "receiver/receiver_control.h"
#include "receiver/receiver_notifications.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"

namespace {

// After a successful start before the running icon, and after the close event before the stopped
// icon.
constexpr win::DWORD kSettleMs = 3000;
// How long the receiver may take to signal its close.
constexpr win::DWORD kCloseEventWaitMs = 60000;
constexpr win::DWORD kDefaultStopTimeOut = 1500;

// Preset before each close request: RequestReceiverClose leaves the status alone when the receiver
// does not answer its ready check, and this value is none of its codes, so such a failure counts as
// a plain failed attempt and the loop keeps its bound of two.
constexpr win::DWORD kNoCloseStatus = 0;

// Transport libraries that do not permit a signal-source change.
constexpr const char* kFixedSourceTransports[] = {"TRANSDES.DLL", "NABTSD32.DLL"};

// Whether the receiver signalled its close in time (never without an event to wait on).
bool CloseEventArrived(win::HANDLE closeEvent) {
  return closeEvent != nullptr &&
         win::WaitForSingleObject(closeEvent, kCloseEventWaitMs) == win::WAIT_OBJECT_0;
}

}  // namespace

win::DWORD ReadStopTimeOut(CPLRegistryAccess& registry) {
  win::DWORD ms = kDefaultStopTimeOut;
  if (!registry.GetItemRegistry(ConfigItem::StopTimeOut, 0, sizeof ms, &ms))
    ms = kDefaultStopTimeOut;
  return static_cast<win::DWORD>(BoundSetting("StopTimeOut", "ms", ms, 0, kMaxStopTimeOutMs));
}

CReceiverControl::CReceiverControl(CFrameHub& hub) : m_hub(hub), m_watch(hub) {}

CReceiverControl::~CReceiverControl() = default;

void CReceiverControl::SetStopped() {
  m_hub.ShowTrayIcon(kIconReceiverStopped);
  ReceiverState = ReceiverStateValue::Stopped;
  StoppedMenuSet();
}

win::BOOL CReceiverControl::ReadTransportDll() {
  TheMenuEnableState().SignalSourceEnabled = true;
  SignalSourceAllowed = true;
  char value[sizeof TransportDllName] = {};
  if (!m_hub.FrameRegistryAccess().GetItemRegistry(ConfigItem::PLTransportDllName, 0, sizeof value,
                                                   value)) {
    return win::FALSE;
  }
  value[sizeof value - 1] = '\0';
  std::memcpy(TransportDllName, value, sizeof TransportDllName);
  for (const char* fixed : kFixedSourceTransports) {
    if (std::strcmp(value, fixed) == 0) {
      TheMenuEnableState().SignalSourceEnabled = false;
      SignalSourceAllowed = false;
    }
  }
  return win::TRUE;
}

bool CReceiverControl::ReadScanDisplaySetting() {
  char value[20] = {};
  if (!m_hub.FrameRegistryAccess().GetItemRegistry(ConfigItem::PLDisplayAutoScanChannelStatus, 0,
                                                   sizeof value, value)) {
    // A damaged installation is reported even to a silent start.
    ShowCatalogueMessage(&Frame(), IDS_CANNOT_READ_REGISTRY);
    return false;
  }
  value[sizeof value - 1] = '\0';
  return std::strcmp(value, "TRUE") == 0;
}

win::BOOL CReceiverControl::StartReceiver(int show) {
  ShowScanProgress = false;
  // Stopped or Starting become Starting; Running and Ending (which the boot-up watcher may set at
  // any moment) refuse the start without a trace.
  ReceiverStateValue state = ReceiverState.load();
  do {
    if (state == ReceiverStateValue::Running || state == ReceiverStateValue::Ending)
      return win::FALSE;
  } while (!ReceiverState.compare_exchange_weak(state, ReceiverStateValue::Starting));

  win::CWaitCursor cursor;
  ReadTransportDll();
  ShowScanProgress = ReadScanDisplaySetting();

  win::DWORD processId = 0;
  if (!LaunchReceiver(&processId)) {
    cursor.Restore();
    ShowCatalogueMessage(&Frame(), IDS_RECEIVER_FAILED_TO_OPEN, show);
    SetStopped();
    return win::FALSE;
  }
  m_watch.Arm(processId);
  if (!RegisterNotifications()) {
    cursor.Restore();
    ShowCatalogueMessage(&Frame(), IDS_RECEIVER_FAILED_TO_OPEN, show);
    StopReceiver(show);
    return TheMenuEnableState().StartEnabled ? win::FALSE : win::TRUE;
  }
  win::Sleep(kSettleMs);

  m_hub.ShowTrayIcon(kIconReceiverRunning);
  // An ordered end that began meanwhile stays the final state.
  ReceiverStateValue starting = ReceiverStateValue::Starting;
  ReceiverState.compare_exchange_strong(starting, ReceiverStateValue::Running);
  RunningMenuSet();
  RunLauncher("/START");
  ScheduleReinit(true);
  return win::TRUE;
}

win::BOOL CReceiverControl::StopReceiver(int show) {
  win::BOOL result = win::TRUE;
  bool trying = true;
  int attempts = 0;
  MenuEnableState& flags = TheMenuEnableState();
  const MenuFlagSet saved = flags.Save();
  win::CWaitCursor cursor;
  // From here on an end of the receiver is this stop's doing.
  m_watch.Disarm();
  // A receiver that accepted a close, or that could not be reached, is not kept running.
  bool closing = false;

  if (UnregisterNotifications() == 0) ShowCatalogueMessage(&Frame(), IDS_UNREGISTER_FAILED, show);

  win::HANDLE closeEvent = win::CreateEventA(nullptr, win::FALSE, win::FALSE, kCloseEventName);

  while (trying) {
    win::DWORD closeStatus = kNoCloseStatus;
    if (RequestReceiverClose(0, &closeStatus)) {
      trying = false;
      closing = true;
      if (CloseEventArrived(closeEvent)) {
        RunLauncher("/STOP");
        win::Sleep(kSettleMs);
        SetStopped();
      }
      // Without the event the receiver may still be closing: icon, state and menu stay.
      continue;
    }
    if (++attempts >= 2) trying = false;
    switch (closeStatus) {
      case CLOSE_FORCED_REFUSED:
        trying = false;
        ShowCatalogueMessage(&Frame(), IDS_CLOSE_INTERNAL_ERROR, show);
        result = win::FALSE;
        break;
      case CLOSE_NOT_REACHABLE:
        trying = false;
        closing = true;
        SetStopped();
        ShowCatalogueMessage(&Frame(), IDS_RECEIVER_ALREADY_CLOSED, show);
        break;
      case CLOSE_DECLINED_FOR_GOOD:
        trying = false;
        break;
      case CLOSE_DECLINED_FOR_NOW:
      case CLOSE_REFUSED: {
        // The menu stays grayed while the receiver is being talked round.
        flags.ClearAll();
        if (trying) {
          win::Sleep(ReadStopTimeOut(m_hub.FrameRegistryAccess()));
          break;
        }
        // A silent stop forces without asking; a box that could not be shown (0) is no Yes.
        if (ShowCatalogueMessage(&Frame(), IDS_FORCE_CLOSE_QUESTION, show, win::IDYES) !=
            win::IDYES) {
          // The receiver runs on: this start returns at once, and the receiver is kept running
          // below.
          flags.Restore(saved);
          StartReceiver(show);
          result = win::FALSE;
          break;
        }
        flags.Restore(saved);
        win::DWORD forcedStatus = kNoCloseStatus;
        if (RequestReceiverClose(1, &forcedStatus)) {
          closing = true;
          if (CloseEventArrived(closeEvent)) {
            SetStopped();
            RunLauncher("/STOP");
          }
        } else {
          ShowCatalogueMessage(&Frame(), IDS_FORCED_CLOSE_FAILED, show);
          result = win::FALSE;
        }
        break;
      }
      default:
        break;
    }
  }

  if (closeEvent != nullptr) win::CloseHandle(closeEvent);
  if (!closing) KeepRunning();
  return result;
}

void CReceiverControl::KeepRunning() {
  // One that has ended meanwhile is followed into Stopped by its watch instead.
  if (!m_watch.Rearm()) return;
  // Registered again, or the receiver would run on with a controller that hears nothing of it.
  if (NotificationHandle.load() == nullptr) RegisterNotifications();
}

void CReceiverControl::OnReceiverEnded(win::WPARAM generation, win::LPARAM exitCode) {
  if (!m_watch.IsCurrent(generation)) return;
  m_watch.Disarm();
  // A start under way has its own ending; a stopped or ending receiver has nothing to follow.
  if (ReceiverState != ReceiverStateValue::Running) return;
  // A scan it was making ends with it: nothing more will be reported of it.
  m_hub.EndScanDisplay();
  ScanInProgress = false;
  UnregisterNotifications();
  SetStopped();
  RunLauncher("/STOP");
  if (exitCode != 0) ShowCatalogueMessage(&Frame(), IDS_RECEIVER_ALREADY_CLOSED);
}
