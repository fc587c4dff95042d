// The channel scan's progress dialog (template 138): one object for the frame's life, shown
// modally again for each scan, in the bottom right corner of the work area. It waits, with a
// flashing caption, for the first progress report; then it shows the range, the channel being
// scanned, the last compatible channel and the time left, and a Cancel button that asks the
// receiver to stop the scan. The user cannot close it: the scan's end closes it.
//
// The notification callback reaches it from the library's thread through HasLiveWindow,
// UpdateProgress and EndAsPlainCancel only. The two that change the dialog send it one window
// message and wait until the dialog's own thread has handled it, so every control change and every
// flag of the dialog belongs to that thread alone.
//
// The object also runs the tray icon's blinking of a displayed scan (scan_icon_blinker.h), so that
// the blinking thread ends before the frame and the tray icon it draws on are gone.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/ui/dialog.h"
#include "resources/resource.h"
#include "scan/scan_icon_blinker.h"

class CFrameHub;
class CPLRegistryAccess;

// The waiting timer and its period.
constexpr win::UINT_PTR kScanWaitingTimer = 25;
constexpr win::UINT kScanWaitingPeriodMs = 500;

// The end channel when PLEndChannelScan cannot be read.
constexpr unsigned long kDefaultEndChannel = 99;

// Texts of the cover control.
inline constexpr const char* kScanWaitingText = "Waiting for statistics ...";
inline constexpr const char* kScanWaitingBlankText = "                            ";  // 28 blanks
inline constexpr const char* kScanTerminatingText = "Waiting to terminate Channel Scan ...";

class CChannelScanDlg : public win::CDialog {
 public:
  // Owned by the frame's window of `hub`, whose icon blinks; without a hub it has no owner and
  // blinks no icon.
  explicit CChannelScanDlg(CFrameHub* hub);
  ~CChannelScanDlg() override;

  // Whether the dialog's window exists now; safe from any thread.
  bool HasLiveWindow() const;
  // The figures of one progress report; safe from any thread, waits until the dialog's thread has
  // shown them. Does nothing when the dialog is not open.
  void UpdateProgress(unsigned secondsLeft, unsigned channel, unsigned lastCompatibleChannel);
  // Closes the dialog with the cancel result, without its own cancel handling; safe from any
  // thread. Does nothing when the dialog is not open.
  void EndAsPlainCancel();

  // The icon blinking of a displayed scan.
  CScanIconBlinker& IconBlinker() { return m_iconBlinker; }

  win::BOOL OnInitDialog() override;
  void DoDataExchange(win::CDataExchange* dx) override;
  // Enter and Esc reach the Cancel handling, as the button does.
  void OnOK() override;
  void OnCancel() override;
  // The close box and Alt+F4 do nothing: only the scan's end closes the dialog.
  void OnClose() override;
  void OnTimer(win::UINT_PTR id) override;
  void OnDestroy() override;

 private:
  win::LRESULT OnProgressMessage(win::WPARAM wParam, win::LPARAM lParam);
  win::LRESULT OnPlainCancelMessage(win::WPARAM wParam, win::LPARAM lParam);
  void RequestStop();
  void ShowControl(int id, bool shown);
  void MoveToWorkAreaCorner();

  // Texts written into their controls as the dialog opens, never read back.
  std::string m_currentChannelText = "0";  // 1010
  std::string m_firstChannelText = "0";    // 1027
  std::string m_lastCompatibleText = "0";  // 1052
  std::string m_endChannelText = "99";     // 1029
  std::string m_minutesLeftText = "200";   // 1012
  std::string m_secondsLeftText = "200";   // 1013
  unsigned long m_endChannel = kDefaultEndChannel;

  // The dialog's own thread alone reads and writes these three.
  bool m_active = false;      // the scan is shown as running: no stop requested
  bool m_waiting = false;     // no progress report since the dialog opened
  bool m_blinkPhase = false;  // the blank text comes next
  win::UINT_PTR m_waitingTimer = 0;

  // The open dialog's window, for the library's thread.
  std::atomic<win::HWND> m_liveWindow{nullptr};
  std::unique_ptr<CPLRegistryAccess> m_pRegistryAccess;
  CScanIconBlinker m_iconBlinker;
};
