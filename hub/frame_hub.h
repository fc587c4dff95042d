// What the hidden frame offers the subsystems it hosts (receiver control, the channel scan, the
// information dialogs): its window, which owns their boxes and dialogs, receives their posted
// messages and holds their timers; the tray icon; the configuration the frame's code reads with;
// and the few steps of one subsystem that another's work calls for (the broadcaster selection
// stops and starts the receiver, a new signal source offers a scan, the scan notifications reach
// the progress dialog). The frame hands itself to each subsystem as this interface, so that no
// subsystem knows the frame or another subsystem.
//
// The client library's notification thread is handed nothing: it finds the frame alive now through
// FrameHub().
#pragma once

#include "platform/ui/window.h"

class CPLRegistryAccess;

// Private messages of the frame.
constexpr win::UINT WM_TRAY_NOTIFY = win::WM_USER + 0;
constexpr win::UINT WM_RUN_DBLCLICK_PROGRAM = win::WM_USER + 1;
constexpr win::UINT WM_START_CHANNEL_SCAN = win::WM_USER + 2;
// lParam: 0, or the message that says why, which the frame shows while the stop goes on.
constexpr win::UINT WM_STOP_RECEIVER_QUIET = win::WM_USER + 3;
constexpr win::UINT WM_CHECK_UPGRADE = win::WM_USER + 4;
constexpr win::UINT WM_SELECT_BROADCASTER = win::WM_USER + 5;
// The receiver ended without the controller's stop (receiver/receiver_watch.h).
constexpr win::UINT WM_RECEIVER_ENDED = win::WM_USER + 6;

// Timer ids of the frame.
constexpr win::UINT_PTR StartupTimer = 0;
constexpr win::UINT_PTR ReinitTimer = 1;
constexpr win::UINT_PTR RetryTimer = 2;

// Operating-system kinds, from the GetVersion word.
constexpr win::DWORD OsUnsupported = 0;
constexpr win::DWORD OsNt = 0x80000000;
constexpr win::DWORD OsWin32s = 0x80000003;
constexpr win::DWORD OsWindows95 = 0x80000004;

class CFrameHub {
 public:
  CFrameHub(const CFrameHub&) = delete;
  CFrameHub& operator=(const CFrameHub&) = delete;

  // The frame's window: owner of the subsystems' boxes, parent of their dialogs, holder of their
  // timers.
  virtual win::CWnd& FrameWindow() = 0;
  // Posts to the frame's window, when it has one; safe from any thread. Whether it was posted.
  bool PostToFrame(win::UINT message, win::WPARAM wParam = 0, win::LPARAM lParam = 0);

  // Shows icon `iconId` (resources/resource.h) in the notification area and records it as the one
  // last shown, as one unit; the shell's result.
  virtual win::BOOL ShowTrayIcon(int iconId) = 0;

  // The registry access object of the frame's code and of the notification callback.
  virtual CPLRegistryAccess& FrameRegistryAccess() = 0;
  // The application object's, which serves the quality meter and the settings dialog.
  virtual CPLRegistryAccess& ApplicationRegistryAccess() = 0;
  // The kind of operating system the application found (its OsKind; 0 without one).
  virtual win::DWORD OsKind() = 0;

  // Receiver control's start and stop sequences.
  virtual win::BOOL StartReceiver(int show) = 0;
  virtual win::BOOL StopReceiver(int show) = 0;
  // The transport library's file name as the last start read it.
  virtual const char* TransportDllName() = 0;
  // The frame's Scan Channels command: the question, then the scan.
  virtual void OnScanChannels() = 0;
  // The channel scan's progress dialog as the scan notifications reach it from the library's
  // thread: the figures of one report, and the close at the scan's end. Neither does anything
  // while the dialog is not open.
  virtual void ShowScanProgressReport(unsigned secondsLeft, unsigned channel,
                                      unsigned lastCompatibleChannel) = 0;
  virtual void CloseScanProgress() = 0;
  // A scan the receiver can no longer finish (it ended): the progress dialog closed and the icon's
  // blinking ended, on the frame's thread.
  virtual void EndScanDisplay() = 0;

 protected:
  // The newest hub made is the one FrameHub() finds, until it withdraws or is destroyed.
  CFrameHub();
  virtual ~CFrameHub();
  // No longer found by FrameHub(): a derived hub withdraws before it takes apart what its
  // methods use.
  void Withdraw();
};

// The frame alive now, or null.
CFrameHub* FrameHub();
