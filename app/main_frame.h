// The hidden frame: the hub where everything arrives. The tray icon's mouse callbacks, the popup
// menu's commands and their enable requests, the private messages that the notification callback
// posts, the three timers and the end-of-session messages are all entries of its message table.
//
// The work behind several entries belongs to receiver control, the channel scan and the
// information dialogs. The frame owns one object of each (receiver/, scan/, dialogs/) and hands
// each itself as their CFrameHub; its steps below run theirs, and are virtual so that tests observe
// through them which step a message led to.
#pragma once

#include <cstdint>
#include <memory>

#include "app/tray_icon.h"
#include "dialogs/information_dialogs.h"
#include "hub/controller_state.h"
#include "hub/frame_hub.h"
#include "hub/menu_enable_state.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"
#include "receiver/receiver_control.h"
#include "resources/resource.h"
#include "scan/channel_scan.h"

class CPLRegistryAccess;

// The delay of the automatic start when StartupDelay cannot be read, in seconds.
constexpr win::DWORD kDefaultStartupDelay = 60;

// The private end-of-session form that the boot-up watcher posts (lParam).
constexpr win::LPARAM kEndSessionFromWatcher = 8;

class CMainFrame : public win::CFrameWnd, public CFrameHub {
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
  win::LRESULT OnReceiverEndedMessage(win::WPARAM wParam, win::LPARAM lParam);
  // RegisterWindowMessageA("TaskbarCreated"): a tray host appeared, which shows no icon yet.
  win::LRESULT OnTaskbarCreated(win::WPARAM wParam, win::LPARAM lParam);

  // Menu commands.
  void OnStart();
  void OnStop();
  void OnSettings();
  void OnUpgrade();
  void OnScanChannels() override;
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

  // The steps of receiver control, the channel scan and the information dialogs, which run the
  // subsystems' own.
  win::BOOL StartReceiver(int show) override;
  win::BOOL StopReceiver(int show) override;
  virtual void StopForRestart(RestartMode mode);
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
  // The end of a shutdown that another program cancelled: the receiver that the query closed
  // starts again.
  void EndCancelledShutdown();
  // The end that the boot-up watcher asks for once it has closed the receiver: no icon, the
  // external stop told, the exit step, the end of the message loop.
  void EndAfterOrderedClose();

  // The subsystems the frame hosts.
  CReceiverControl& Receiver() { return m_receiver; }
  CChannelScan& Scan() { return m_scan; }
  CChannelScanDlg& ChannelScanDlg() { return m_scan.ChannelScanDlg(); }

  // What the frame offers its subsystems.
  win::CWnd& FrameWindow() override { return *this; }
  win::BOOL ShowTrayIcon(int iconId) override;
  CPLRegistryAccess& FrameRegistryAccess() override;
  CPLRegistryAccess& ApplicationRegistryAccess() override;
  win::DWORD OsKind() override;
  const char* TransportDllName() override { return m_receiver.TransportDllName; }
  void ShowScanProgressReport(unsigned secondsLeft, unsigned channel,
                              unsigned lastCompatibleChannel) override;
  void CloseScanProgress() override;
  void EndScanDisplay() override;

 private:
  CReceiverControl m_receiver;
  CChannelScan m_scan;
  CInformationDialogs m_dialogs;
  // The last end-of-session query closed the receiver (it signalled its close).
  bool m_receiverClosedForQuery = false;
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
