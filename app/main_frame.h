// The hidden frame: where everything arrives. The tray icon's mouse callbacks, the popup menu's
// commands and their enable requests, the private messages that the notification callback posts,
// the three timers and the end-of-session messages are all entries of its message table.
//
// The work behind several entries belongs to receiver control, the channel scan and the dialogs.
// Those steps are members defined in the folder of the subsystem that owns them (receiver/, scan/,
// dialogs/); they are virtual so that tests observe through them which step a message led to.
#pragma once

#include <cstdint>
#include <memory>

#include "app/menu_enable_state.h"
#include "app/tray_icon.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"

class CPLRegistryAccess;
class CChannelScanDlg;

// Private messages of the frame (WM_TRAY_NOTIFY, WM_RUN_DBLCLICK_PROGRAM and WM_CHECK_UPGRADE are
// in tray_icon.h).
constexpr win::UINT WM_START_CHANNEL_SCAN = win::WM_USER + 2;
constexpr win::UINT WM_STOP_RECEIVER_QUIET = win::WM_USER + 3;
constexpr win::UINT WM_SELECT_BROADCASTER = win::WM_USER + 5;

// Timer ids of the frame.
constexpr win::UINT_PTR StartupTimer = 0;
constexpr win::UINT_PTR ReinitTimer = 1;
constexpr win::UINT_PTR RetryTimer = 2;

// The delay of the automatic start when StartupDelay cannot be read, in seconds.
constexpr win::DWORD kDefaultStartupDelay = 60;

// The private end-of-session form that the boot-up watcher posts (lParam).
constexpr win::LPARAM kEndSessionFromWatcher = 8;

// The frame's resource: its title is the first line of this string ("Quenby").
constexpr win::UINT IDR_MAINFRAME = 128;
// The tray icon's record id, which is also the popup menu's resource id.
constexpr win::UINT IDR_TRAY_MENU = 130;

// Whether a channel scan that the receiver starts by itself shows its progress dialog.
extern std::atomic<bool> ShowScanProgress;

class CMainFrame : public win::CFrameWnd {
 public:
  // Prepares the tray icon and makes the frame reachable as CMainFrame::Instance().
  CMainFrame();
  ~CMainFrame() override;

  // The frame alive now, for code that runs outside its handlers (the notification callback).
  static CMainFrame* Instance();

  // Message handlers, each with the raw parameters.
  win::LRESULT OnCreateMessage(win::WPARAM wParam, win::LPARAM lParam);
  win::LRESULT OnCloseMessage(win::WPARAM wParam, win::LPARAM lParam);
  win::LRESULT OnTimerMessage(win::WPARAM wParam, win::LPARAM lParam);
  win::LRESULT OnQueryEndSessionMessage(win::WPARAM wParam, win::LPARAM lParam);
  win::LRESULT OnEndSessionMessage(win::WPARAM wParam, win::LPARAM lParam);
  win::LRESULT OnTrayNotify(win::WPARAM wParam, win::LPARAM lParam);
  win::LRESULT OnRunDblClickProgram(win::WPARAM wParam, win::LPARAM lParam);
  win::LRESULT OnStartChannelScanMessage(win::WPARAM wParam, win::LPARAM lParam);
  win::LRESULT OnStopReceiverQuiet(win::WPARAM wParam, win::LPARAM lParam);
  win::LRESULT OnCheckUpgrade(win::WPARAM wParam, win::LPARAM lParam);
  win::LRESULT OnSelectBroadcasterMessage(win::WPARAM wParam, win::LPARAM lParam);
  // RegisterWindowMessageA("TaskbarCreated"): a tray host appeared, which shows no icon yet.
  win::LRESULT OnTaskbarCreated(win::WPARAM wParam, win::LPARAM lParam);

  // Menu commands.
  void OnStart();
  void OnStop();
  void OnSettings();
  void OnUpgrade();
  void OnScanChannels();
  void OnStatistics();
  void OnQualityMeter();
  void OnSignalSource();
  void OnSelectBroadcaster();
  void OnAbout();
  // One enable handler serves all ten: the item is enabled exactly when its flag is true.
  void OnUpdateMenuCommand(win::CCmdUI* state);

  // The automatic start of the receiver, armed during creation: StartupTimer after StartupDelay
  // seconds, or the start at once when the timer cannot be set.
  void ArmAutomaticStart();
  void AutomaticStartStep();

  // Steps owned by receiver control, the channel scan and the dialogs. Here they do nothing; the
  // receiver counts as not started.
  virtual win::BOOL StartReceiver(int show);
  virtual win::BOOL StopReceiver(int show);
  virtual void StopForRestart(int rearm);
  virtual win::LRESULT StartChannelScan(win::WPARAM wParam, win::LPARAM lParam);
  virtual void RunDoubleClickProgram();
  virtual void CheckUpgrade();
  virtual void RunUpgrade();
  virtual void RunQualityMeter();
  virtual void RunSignalSource();
  virtual void RunSettingsDialog();
  virtual void RunStatisticsDialog();
  virtual void RunSelectBroadcasterDialog();
  virtual void RunAboutDialog();
  virtual void OnReinitTimer();
  virtual void OnRetryTimer();
  // The end-of-session work on a query that the session may end: the receiver closed in order,
  // without a message; always TRUE.
  virtual win::BOOL QueryEndSession(win::LPARAM lParam);
  // The end that the boot-up watcher asks for once it has closed the receiver: no icon, the
  // external stop told, the exit step, the end of the message loop.
  void EndAfterOrderedClose();

  // Receiver start: whether PLTransportDllName could be read (it also sets SignalSourceAllowed),
  // and the new value of ShowScanProgress from PLDisplayAutoScanChannelStatus.
  win::BOOL ReadTransportDll();
  bool ReadScanDisplaySetting();

  // The daily re-initialisation: the next instant from ReinitReceptionTime, and ReinitTimer armed
  // for it.
  void ComputeReinitTime();
  void ScheduleReinit(bool recompute);

  // The one channel-scan progress dialog, shown again for each scan.
  CChannelScanDlg& ChannelScanDlg() { return *m_pChannelScanDlg; }

  // The upgrade announcement "PLSYSTRAY_UPGRADE_AVAILABLE": the first check opens it, and the frame
  // keeps it in existence for as long as it lives.
  struct CloseHandleAtEnd {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, CloseHandleAtEnd> UpgradeEvent;

  // The transport library's file name as the last start read it (the signal-source command's).
  char TransportDllName[100] = {};
  // The next re-initialisation instant (seconds since 1970, UTC); 0 = none.
  std::int32_t ReinitTime = 0;
  // RetryTimer is armed for restart attempts.
  bool RetryArmed = false;
  // The interval between restart attempts, in seconds.
  win::DWORD RetryDelay = 300;

 private:
  std::unique_ptr<CChannelScanDlg> m_pChannelScanDlg;
  win::CStatusBar m_wndStatusBar;
  win::CEdit m_wndView;
};

// The registry access object of the frame's code and the notification callback (the one alive now).
CPLRegistryAccess& FrameRegistryAccess();

// Owns what the program keeps module-wide for its whole life: the tray icon and the frame's
// registry access object. The program makes one before start-up and destroys it at its end.
class CTrayModule {
 public:
  CTrayModule();
  ~CTrayModule();
  CTrayModule(const CTrayModule&) = delete;
  CTrayModule& operator=(const CTrayModule&) = delete;

 private:
  CTrayIcon m_trayIcon;
  std::unique_ptr<CPLRegistryAccess> m_registryAccess;
};
