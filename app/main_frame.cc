#include "app/main_frame.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <utility>

#include "app/bootup_watcher.h"
#include "app/tray_app.h"
#include "command/plm_client.h"
#include "command/receiver_commands.h"
#include "hub/message_catalogue.h"
#include "hub/setting_bounds.h"
#include "platform/clock.h"
#include "platform/kernel/kernel_objects.h"
#include "receiver/launcher.h"
#include "receiver/receiver_notifications.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"

namespace {

CMainFrame* g_mainFrame = nullptr;
CPLRegistryAccess* g_frameRegistryAccess = nullptr;

// The frame's hidden text pane, as the class library names a frame's first pane.
constexpr win::UINT kViewPaneId = 0xE900;

// The end of the session waits this long for the receiver's close event.
constexpr win::DWORD kEndSessionCloseWaitMs = 10000;
// And this long in all for the receiver's answers to its close requests, so that with the pause
// between them (at most 10 s) the session ends within 30 s however the receiver behaves.
constexpr std::chrono::milliseconds kEndSessionCallBudget{8000};
// How long a receiver that signalled its close may take to leave.
constexpr win::DWORD kReceiverLeaveMs = 3000;

// The stopped icon and menu, leaving ReceiverState as it is.
void ShowStoppedState() {
  ShowTrayIcon(kIconReceiverStopped);
  StoppedMenuSet();
}

// Both declines and a plain refusal: the end of the session asks again, then forces.
bool IsRefusedClose(win::DWORD closeStatus) {
  return closeStatus == CLOSE_DECLINED_FOR_GOOD || closeStatus == CLOSE_DECLINED_FOR_NOW ||
         closeStatus == CLOSE_REFUSED;
}

}  // namespace

CTrayModule::CTrayModule() : m_registryAccess(std::make_unique<CPLRegistryAccess>()) {
  g_frameRegistryAccess = m_registryAccess.get();
}

CTrayModule::~CTrayModule() {
  if (g_frameRegistryAccess == m_registryAccess.get()) g_frameRegistryAccess = nullptr;
}

CPLRegistryAccess& FrameRegistryAccess() {
  assert(g_frameRegistryAccess != nullptr);
  return *g_frameRegistryAccess;
}

win::BOOL CMainFrame::ShowTrayIcon(int iconId) {
  return ::ShowTrayIcon(iconId);
}

CPLRegistryAccess& CMainFrame::FrameRegistryAccess() {
  return ::FrameRegistryAccess();
}

CPLRegistryAccess& CMainFrame::ApplicationRegistryAccess() {
  // A frame without the controller's application object (under test) uses its own.
  if (auto* app = dynamic_cast<CTrayApp*>(win::AfxGetApp())) return app->m_RegistryAccess;
  return ::FrameRegistryAccess();
}

win::DWORD CMainFrame::OsKind() {
  auto* app = dynamic_cast<CTrayApp*>(win::AfxGetApp());
  return app != nullptr ? app->OsKind : 0;
}

void CMainFrame::ShowScanProgressReport(unsigned secondsLeft, unsigned channel,
                                        unsigned lastCompatibleChannel) {
  CChannelScanDlg& dialog = ChannelScanDlg();
  if (dialog.HasLiveWindow()) dialog.UpdateProgress(secondsLeft, channel, lastCompatibleChannel);
}

void CMainFrame::CloseScanProgress() {
  ChannelScanDlg().EndAsPlainCancel();
}

void CMainFrame::EndScanDisplay() {
  m_scan.EndScanDisplay();
}

win::BOOL CMainFrame::StartReceiver(int show) {
  return m_receiver.StartReceiver(show);
}

win::BOOL CMainFrame::StopReceiver(int show) {
  return m_receiver.StopReceiver(show);
}

void CMainFrame::StopForRestart(RestartMode mode) {
  m_receiver.StopForRestart(mode);
}

void CMainFrame::OnReinitTimer() {
  m_receiver.OnReinitTimer();
}

void CMainFrame::OnRetryTimer() {
  m_receiver.OnRetryTimer();
}

void CMainFrame::CheckUpgrade() {
  m_receiver.CheckUpgrade();
}

void CMainFrame::RunUpgrade() {
  m_receiver.RunUpgrade();
}

void CMainFrame::RunQualityMeter() {
  m_receiver.RunQualityMeter();
}

void CMainFrame::RunDoubleClickProgram() {
  m_receiver.RunDoubleClickProgram();
}

win::LRESULT CMainFrame::StartChannelScan(win::WPARAM wParam, win::LPARAM lParam) {
  return m_scan.StartChannelScan(wParam, lParam);
}

void CMainFrame::RunSelectBroadcasterDialog() {
  m_scan.RunSelectBroadcasterDialog();
}

void CMainFrame::RunSignalSource() {
  m_scan.RunSignalSource();
}

void CMainFrame::RunSettingsDialog() {
  m_dialogs.RunSettingsDialog();
}

void CMainFrame::RunStatisticsDialog() {
  m_dialogs.RunStatisticsDialog();
}

void CMainFrame::RunAboutDialog() {
  m_dialogs.RunAboutDialog();
}

CMainFrame::CMainFrame() : m_receiver(*this), m_scan(*this), m_dialogs(*this) {
  TheTrayIcon().InitTrayIcon(IDR_TRAY_MENU);
  g_mainFrame = this;
  Messages()
      .On(win::WM_CREATE, this, &CMainFrame::OnCreateMessage)
      .On(win::WM_CLOSE, this, &CMainFrame::OnCloseMessage)
      .On(win::WM_TIMER, this, &CMainFrame::OnTimerMessage)
      .On(win::WM_QUERYENDSESSION, this, &CMainFrame::OnQueryEndSessionMessage)
      .On(win::WM_ENDSESSION, this, &CMainFrame::OnEndSessionMessage)
      .On(WM_TRAY_NOTIFY, this, &CMainFrame::OnTrayNotify)
      .On(WM_RUN_DBLCLICK_PROGRAM, this, &CMainFrame::OnRunDblClickProgram)
      .On(WM_START_CHANNEL_SCAN, this, &CMainFrame::OnStartChannelScanMessage)
      .On(WM_STOP_RECEIVER_QUIET, this, &CMainFrame::OnStopReceiverQuiet)
      .On(WM_CHECK_UPGRADE, this, &CMainFrame::OnCheckUpgrade)
      .On(WM_SELECT_BROADCASTER, this, &CMainFrame::OnSelectBroadcasterMessage)
      .On(WM_RECEIVER_ENDED, this, &CMainFrame::OnReceiverEndedMessage)
      .On(win::RegisterWindowMessageA("TaskbarCreated"), this, &CMainFrame::OnTaskbarCreated)
      .Command(ID_TRAY_START, this, &CMainFrame::OnStart)
      .Command(ID_TRAY_STOP, this, &CMainFrame::OnStop)
      .Command(ID_TRAY_SETTINGS, this, &CMainFrame::OnSettings)
      .Command(ID_TRAY_UPGRADE, this, &CMainFrame::OnUpgrade)
      .Command(ID_TRAY_SCAN_CHANNELS, this, &CMainFrame::OnScanChannels)
      .Command(ID_TRAY_STATISTICS, this, &CMainFrame::OnStatistics)
      .Command(ID_TRAY_QUALITY_METER, this, &CMainFrame::OnQualityMeter)
      .Command(ID_TRAY_SIGNAL_SOURCE, this, &CMainFrame::OnSignalSource)
      .Command(ID_TRAY_SELECT_BROADCASTER, this, &CMainFrame::OnSelectBroadcaster)
      .Command(ID_TRAY_ABOUT, this, &CMainFrame::OnAbout);
  for (win::UINT id : kMenuCommandIds)
    Messages().CommandEnable(id, this, &CMainFrame::OnUpdateMenuCommand);
}

CMainFrame::~CMainFrame() {
  // The frame's window goes before the object: a message for it must not reach a half-destroyed
  // object through the module-wide pointer.
  // Nothing is watched for a window that goes.
  m_receiver.Watch().Disarm();
  if (m_hWnd != nullptr) DestroyWindow();
  if (g_mainFrame == this) g_mainFrame = nullptr;
  // The notification callback finds no frame from here on: the subsystems go next.
  Withdraw();
}

CMainFrame* CMainFrame::Instance() {
  return g_mainFrame;
}

win::LRESULT CMainFrame::OnCreateMessage(win::WPARAM, win::LPARAM lParam) {
  if (CFrameWnd::OnCreate(reinterpret_cast<win::LPCREATESTRUCT>(lParam)) == -1) return -1;
  if (!m_wndStatusBar.Create(this)) return -1;
  if (!m_wndView.Create(win::WS_CHILD | win::ES_MULTILINE | win::ES_READONLY, win::RECT{0, 0, 0, 0},
                        this, kViewPaneId)) {
    return -1;
  }
  TheTrayIcon().SetNotifyTarget(this, WM_TRAY_NOTIFY);
  ShowTrayIcon(kIconReceiverStopped);
  ArmAutomaticStart();
  return 0;
}

win::LRESULT CMainFrame::OnCloseMessage(win::WPARAM, win::LPARAM) {
  CFrameWnd::OnClose();
  return 0;
}

void CMainFrame::ArmAutomaticStart() {
  win::DWORD delaySeconds = kDefaultStartupDelay;
  if (!FrameRegistryAccess().GetItemRegistry(ConfigItem::StartupDelay, 0, sizeof delaySeconds,
                                             &delaySeconds)) {
    delaySeconds = kDefaultStartupDelay;
  }
  const std::int64_t boundedSeconds =
      BoundSetting("StartupDelay", "seconds", delaySeconds, 0, kMaxStartupDelaySeconds);
  if (SetTimer(StartupTimer, static_cast<win::UINT>(boundedSeconds * 1000)) == 0)
    AutomaticStartStep();
}

void CMainFrame::AutomaticStartStep() {
  KillTimer(StartupTimer);
  StartReceiver(1);
}

win::LRESULT CMainFrame::OnTimerMessage(win::WPARAM wParam, win::LPARAM) {
  win::UINT_PTR id = static_cast<win::UINT_PTR>(wParam);
  switch (id) {
    case StartupTimer:
      AutomaticStartStep();
      break;
    case ReinitTimer:
      OnReinitTimer();
      break;
    case RetryTimer:
      OnRetryTimer();
      break;
    default:
      break;
  }
  CFrameWnd::OnTimer(id);
  return 0;
}

win::LRESULT CMainFrame::OnQueryEndSessionMessage(win::WPARAM, win::LPARAM lParam) {
  return QueryEndSession(lParam);
}

win::LRESULT CMainFrame::OnEndSessionMessage(win::WPARAM wParam, win::LPARAM lParam) {
  if (lParam == kEndSessionFromWatcher) {
    EndAfterOrderedClose();
    return 0;
  }
  // A log-off leaves the controller and the receiver running.
  if (lParam != 0) return 0;
  if (wParam == 0) EndCancelledShutdown();
  if (wParam != 0) ShowTrayIcon(kIconRemoved);
  // Only an ending session runs the exit step: a cancelled one keeps the service registration.
  CFrameWnd::OnEndSession(wParam != 0 ? win::TRUE : win::FALSE);
  return 0;
}

void CMainFrame::EndCancelledShutdown() {
  const bool closedByQuery = std::exchange(m_receiverClosedForQuery, false);
  // The query showed the receiver stopped without saying so to ReceiverState, which would refuse
  // the start (and Start would stay refused).
  if (TheMenuEnableState().StartEnabled) {
    ReceiverStateValue running = ReceiverStateValue::Running;
    if (ReceiverState.compare_exchange_strong(running, ReceiverStateValue::Stopped) &&
        closedByQuery) {
      // The receiver signals its close before its process has gone; a new one started at once
      // would find it still there. The stop sequence gives it the same time.
      win::Sleep(kReceiverLeaveMs);
    }
  }
  // Only the receiver that the query itself closed comes back: one the user had stopped stays
  // stopped.
  if (closedByQuery) {
    StartReceiver(1);
  } else if (ReceiverState == ReceiverStateValue::Running) {
    // It declined to close: it runs on, watched again.
    m_receiver.Watch().Rearm();
  }
}

void CMainFrame::EndAfterOrderedClose() {
  // The watcher closed the receiver on its own thread; a start that this thread ran after its
  // look would have left one running.
  if (ReceiverState.exchange(ReceiverStateValue::Ending) == ReceiverStateValue::Running)
    CloseReceiverForEnd();
  ShowTrayIcon(kIconRemoved);
  if (win::HANDLE stopped =
          win::OpenEventA(win::EVENT_MODIFY_STATE, win::TRUE, kAllStoppedEventName)) {
    win::SetEvent(stopped);
    win::CloseHandle(stopped);
  }
  CFrameWnd::OnEndSession(win::TRUE);
  win::PostQuitMessage(0);
}

win::LRESULT CMainFrame::OnTaskbarCreated(win::WPARAM, win::LPARAM) {
  // A new tray host knows nothing of the icon. The boot-up watcher puts it back as after a logon;
  // where none waits (Windows NT), the frame does it itself, or the icon would stay lost.
  if (BootupWatcherWaits()) {
    if (win::HANDLE logon = win::OpenEventA(win::EVENT_MODIFY_STATE, win::TRUE, kLogonEventName)) {
      bool signalled = win::SetEvent(logon) != win::FALSE;
      win::CloseHandle(logon);
      if (signalled) return 0;
    }
  }
  PutIconBack();
  return 0;
}

win::LRESULT CMainFrame::OnTrayNotify(win::WPARAM wParam, win::LPARAM lParam) {
  return TheTrayIcon().OnTrayMessage(wParam, lParam);
}

win::LRESULT CMainFrame::OnRunDblClickProgram(win::WPARAM, win::LPARAM) {
  RunDoubleClickProgram();
  return 0;
}

win::LRESULT CMainFrame::OnStartChannelScanMessage(win::WPARAM wParam, win::LPARAM lParam) {
  return StartChannelScan(wParam, lParam);
}

win::LRESULT CMainFrame::OnStopReceiverQuiet(win::WPARAM, win::LPARAM lParam) {
  if (lParam == 0) {
    StopReceiver(0);
    return 0;
  }
  // The stop goes on while the user reads why: posted anew, it runs in the box's own loop.
  PostMessage(WM_STOP_RECEIVER_QUIET, 0, 0);
  ShowCatalogueMessage(nullptr, static_cast<win::UINT>(lParam));
  return 0;
}

win::LRESULT CMainFrame::OnCheckUpgrade(win::WPARAM, win::LPARAM) {
  CheckUpgrade();
  return 0;
}

win::LRESULT CMainFrame::OnSelectBroadcasterMessage(win::WPARAM, win::LPARAM) {
  // Asked for by a scan just before the end, and taken while the end waits for the notifications.
  if (NotificationsEnding) return 0;
  OnSelectBroadcaster();
  return 0;
}

win::LRESULT CMainFrame::OnReceiverEndedMessage(win::WPARAM wParam, win::LPARAM lParam) {
  m_receiver.OnReceiverEnded(wParam, lParam);
  return 0;
}

void CMainFrame::OnStart() {
  StopForRestart(RestartMode::kDisarm);
  StartReceiver(1);
}

void CMainFrame::OnStop() {
  CMenuHold hold;
  if (ShowCatalogueMessage(this, IDS_STOP_CONFIRMATION) != win::IDYES) return;
  StopForRestart(RestartMode::kDisarm);
  hold.Restore();
  StopReceiver(1);
}

void CMainFrame::OnSettings() {
  // The dialog gives the flags back as it closes.
  SetDialogCommandFlags(false);
  RunSettingsDialog();
}

void CMainFrame::OnUpgrade() {
  RunUpgrade();
}

void CMainFrame::OnScanChannels() {
  CMenuHold hold;
  int answer = ShowCatalogueMessage(this, IDS_SCAN_CONFIRMATION);
  hold.Restore();
  if (answer != win::IDYES) return;
  ShowScanProgress = true;
  OnStartChannelScanMessage(0, 0);
}

void CMainFrame::OnStatistics() {
  MenuEnableState& flags = TheMenuEnableState();
  flags.StatisticsEnabled = false;
  flags.StopEnabled = false;
  RunStatisticsDialog();
}

void CMainFrame::OnQualityMeter() {
  RunQualityMeter();
}

void CMainFrame::OnSignalSource() {
  RunSignalSource();
}

void CMainFrame::OnSelectBroadcaster() {
  MenuEnableState& flags = TheMenuEnableState();
  if (flags.StartEnabled) {
    flags.StartEnabled = false;
    flags.SelectBroadcasterEnabled = false;
  } else {
    flags.StopEnabled = false;
    flags.SettingsEnabled = false;
    flags.ScanEnabled = false;
    flags.SignalSourceEnabled = false;
    flags.SelectBroadcasterEnabled = false;
    flags.QualityMeterEnabled = false;
  }
  flags.AboutEnabled = false;
  RunSelectBroadcasterDialog();
}

void CMainFrame::OnAbout() {
  CMenuHold hold;
  RunAboutDialog();
}

void CMainFrame::OnUpdateMenuCommand(win::CCmdUI* state) {
  MenuFlag* flag = TheMenuEnableState().FlagOf(state->m_nID);
  state->Enable(flag != nullptr && flag->load() ? win::TRUE : win::FALSE);
}

win::BOOL CMainFrame::QueryEndSession(win::LPARAM lParam) {
  // A log-off, a receiver that counts as stopped, or one that never ran: the session may end as it
  // is, and nothing waits for a close that cannot come.
  if (lParam != 0 || TheMenuEnableState().StartEnabled ||
      ReceiverState == ReceiverStateValue::Stopped) {
    return win::TRUE;
  }
  // The end of the receiver from here on is the query's doing.
  m_receiver.Watch().Disarm();
  UnregisterNotificationsAtEnd();
  win::HANDLE closed = win::CreateEventA(nullptr, win::TRUE, win::FALSE, kCloseEventName);
  CallBudget budget(kEndSessionCallBudget);
  // A value outside the close codes: the receiver did not answer its ready check.
  win::DWORD closeStatus = 0;
  if (!RequestReceiverClose(0, &closeStatus, &budget)) {
    if (closeStatus == CLOSE_NOT_REACHABLE) {
      ShowStoppedState();
    } else if (IsRefusedClose(closeStatus)) {
      win::Sleep(ReadStopTimeOut(FrameRegistryAccess()));
      closeStatus = 0;
      if (!RequestReceiverClose(0, &closeStatus, &budget) && IsRefusedClose(closeStatus)) {
        RequestReceiverClose(1, &closeStatus, &budget);
      }
    }
  }
  if (closed != nullptr) {
    if (win::WaitForSingleObject(closed, kEndSessionCloseWaitMs) == win::WAIT_OBJECT_0) {
      ShowStoppedState();
      RunLauncher("/STOP");
      m_receiverClosedForQuery = true;
    }
    win::CloseHandle(closed);
  }
  return win::TRUE;
}
