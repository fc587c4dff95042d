/*
 * Shows a running channel scan and passes the user's wish to stop it on to the receiver. Opening
 * the dialog resets its state, starts the waiting timer and, as the last step, publishes the
 * window handle in m_liveWindow. Other threads load that handle and send private messages, whose
 * handlers change the controls on the dialog's thread. The first report ends the waiting state.
 * Cancelling just requests a stop and leaves the window open; the plain-cancel message is what
 * ends the modal loop.
 */
#include "scan/channel_scan_dlg.h"

#include <cstdio>

#include "command/receiver_commands.h"
#include "hub/frame_hub.h"
#include "hub/message_catalogue.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"

namespace {

// The dialog's private messages: a progress report (wParam: seconds left in the low word, channel
// in the high word; lParam: last compatible channel), and the close from outside.
constexpr win::UINT WM_SCAN_PROGRESS = win::WM_USER + 100;
constexpr win::UINT WM_SCAN_PLAIN_CANCEL = win::WM_USER + 101;

// UpdateProgress masks the last compatible channel to 16 bits, so a caller's 0xFFFFFFFF arrives as
// this value too, and the dialog then shows "0".
constexpr unsigned kNoCompatibleChannel = 0xFFFF;

std::string Decimal(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "%lu", value);
  return text;
}

}  // namespace

CChannelScanDlg::CChannelScanDlg(CFrameHub* hub)
    : CDialog(IDD_CHANNEL_SCAN, hub != nullptr ? &hub->FrameWindow() : nullptr),
      m_pRegistryAccess(std::make_unique<CPLRegistryAccess>()),
      m_iconBlinker(hub) {
  Messages()
      .On(WM_SCAN_PROGRESS, this, &CChannelScanDlg::OnProgressMessage)
      .On(WM_SCAN_PLAIN_CANCEL, this, &CChannelScanDlg::OnPlainCancelMessage);
}

// Defined here because the header merely forward-declares CPLRegistryAccess, and unique_ptr needs
// the complete type to delete it.
CChannelScanDlg::~CChannelScanDlg() = default;

bool CChannelScanDlg::HasLiveWindow() const {
  return m_liveWindow.load() != nullptr;
}

void CChannelScanDlg::UpdateProgress(unsigned secondsLeft, unsigned channel,
                                     unsigned lastCompatibleChannel) {
  // Loaded once, so that the null test and the send use the same handle even if the dialog closes
  // in between.
  win::HWND window = m_liveWindow.load();
  if (window == nullptr) return;
  // Both figures are cut to 16 bits to share wParam: 125 seconds on channel 42 travel as
  // 0x002A007D.
  win::SendMessageA(
      window, WM_SCAN_PROGRESS,
      win::MAKEWPARAM(static_cast<win::WORD>(secondsLeft), static_cast<win::WORD>(channel)),
      static_cast<win::LPARAM>(lastCompatibleChannel & 0xFFFF));
}

void CChannelScanDlg::EndAsPlainCancel() {
  win::HWND window = m_liveWindow.load();
  if (window != nullptr) win::SendMessageA(window, WM_SCAN_PLAIN_CANCEL, 0, 0);
}

void CChannelScanDlg::DoDataExchange(win::CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  win::DDX_Text(dx, IDC_SCAN_CURRENT_CHANNEL, m_currentChannelText);
  win::DDX_Text(dx, IDC_SCAN_FIRST_CHANNEL, m_firstChannelText);
  win::DDX_Text(dx, IDC_SCAN_LAST_COMPATIBLE, m_lastCompatibleText);
  win::DDX_Text(dx, IDC_SCAN_LAST_CHANNEL, m_endChannelText);
  win::DDX_Text(dx, IDC_SCAN_MINUTES_LEFT, m_minutesLeftText);
  win::DDX_Text(dx, IDC_SCAN_SECONDS_LEFT, m_secondsLeftText);
}

win::BOOL CChannelScanDlg::OnInitDialog() {
  // The range line shows the end channel read now from the first progress report on; until then
  // the cover hides it.
  CDialog::OnInitDialog();
  MoveToWorkAreaCorner();

  // The object is reused for each scan, so the flags are set anew: an earlier stop request left
  // m_active false. The cover starts with its text, hence the blank comes first when the timer
  // fires.
  m_active = true;
  m_waiting = true;
  m_blinkPhase = true;
  ShowControl(IDC_SCAN_CANCEL, false);
  ShowControl(IDC_SCAN_CURRENT_CHANNEL, false);
  ShowControl(IDC_SCAN_COVER, true);
  SetDlgItemText(IDC_SCAN_COVER, kScanWaitingText);

  win::DWORD endChannel = 0;
  m_endChannel = m_pRegistryAccess->GetItemRegistry(ConfigItem::PLEndChannelScan, 0,
                                                    sizeof endChannel, &endChannel)
                     ? endChannel
                     : kDefaultEndChannel;
  m_endChannelText = Decimal(m_endChannel);
  if (auto* progress = dynamic_cast<win::CProgressCtrl*>(GetDlgItem(IDC_SCAN_PROGRESS))) {
    // The range ends at the end channel, so a channel number serves directly as the bar's
    // position.
    progress->SetRange32(0, static_cast<int>(m_endChannel));
    progress->SetStep(1);
    progress->SetPos(0);
  }
  m_waitingTimer = SetTimer(kScanWaitingTimer, kScanWaitingPeriodMs);
  // Published after the controls and flags are ready. Until then UpdateProgress finds null and
  // drops its report.
  m_liveWindow = m_hWnd;
  return win::TRUE;
}

// Aligns the window's right and bottom edges with the work area's: a 300 by 200 dialog in a work
// area ending at 1920, 1040 goes to 1620, 840. If the work area cannot be read, the window stays
// where it is.
void CChannelScanDlg::MoveToWorkAreaCorner() {
  win::RECT work{};
  win::RECT window{};
  if (!win::SystemParametersInfoA(win::SPI_GETWORKAREA, 0, &work, 0)) return;
  GetWindowRect(&window);
  SetWindowPos(nullptr, work.right - (window.right - window.left),
               work.bottom - (window.bottom - window.top), 0, 0,
               win::SWP_NOSIZE | win::SWP_NOZORDER);
}

void CChannelScanDlg::ShowControl(int id, bool shown) {
  if (win::CWnd* control = GetDlgItem(id)) control->ShowWindow(shown ? win::SW_SHOW : win::SW_HIDE);
}

void CChannelScanDlg::OnTimer(win::UINT_PTR id) {
  if (id != kScanWaitingTimer) return CDialog::OnTimer(id);
  FlashWindow(win::TRUE);
  SetDlgItemText(IDC_SCAN_COVER, m_blinkPhase ? kScanWaitingBlankText : kScanWaitingText);
  m_blinkPhase = !m_blinkPhase;
  if (win::CWnd* cover = GetDlgItem(IDC_SCAN_COVER)) GotoDlgCtrl(cover);
}

win::LRESULT CChannelScanDlg::OnProgressMessage(win::WPARAM wParam, win::LPARAM lParam) {
  const unsigned secondsLeft = win::LOWORD(wParam);
  const unsigned channel = win::HIWORD(wParam);
  const unsigned lastCompatible = static_cast<unsigned>(lParam);
  // Runs for the first report after opening. Clearing m_waitingTimer tells OnDestroy that no timer
  // is left to kill.
  if (m_waiting) {
    FlashWindow(win::FALSE);
    KillTimer(m_waitingTimer);
    m_waitingTimer = 0;
    ShowControl(IDC_SCAN_CANCEL, true);
    ShowControl(IDC_SCAN_COVER, false);
    ShowControl(IDC_SCAN_CURRENT_CHANNEL, true);
    m_waiting = false;
  }
  // After RequestStop a late report no longer changes the figures or the bar.
  if (!m_active) return 0;
  // 125 seconds are shown as 2 minutes and 5 seconds.
  SetDlgItemText(IDC_SCAN_MINUTES_LEFT, Decimal(secondsLeft / 60).c_str());
  SetDlgItemText(IDC_SCAN_SECONDS_LEFT, Decimal(secondsLeft % 60).c_str());
  SetDlgItemText(IDC_SCAN_CURRENT_CHANNEL, Decimal(channel).c_str());
  SetDlgItemText(IDC_SCAN_LAST_COMPATIBLE,
                 lastCompatible == kNoCompatibleChannel ? "0" : Decimal(lastCompatible).c_str());
  SetDlgItemText(IDC_SCAN_LAST_CHANNEL, m_endChannelText.c_str());
  if (auto* progress = dynamic_cast<win::CProgressCtrl*>(GetDlgItem(IDC_SCAN_PROGRESS))) {
    progress->SetPos(static_cast<int>(channel));
  }
  return 1;
}

win::LRESULT CChannelScanDlg::OnPlainCancelMessage(win::WPARAM, win::LPARAM) {
  // Ends the dialog directly, because going through OnCancel would ask the receiver to stop the
  // scan.
  CDialog::EndDialog(win::IDCANCEL);
  return 1;
}

// The Cancel button has the OK id, so its click arrives here. The base handler is not called, as
// it would close the dialog before the scan has ended.
void CChannelScanDlg::OnOK() {
  RequestStop();
}

void CChannelScanDlg::OnCancel() {
  RequestStop();
}

void CChannelScanDlg::OnClose() {}

void CChannelScanDlg::RequestStop() {
  m_active = false;
  ShowControl(IDC_SCAN_CANCEL, false);
  ShowControl(IDC_SCAN_CURRENT_CHANNEL, false);
  ShowControl(IDC_SCAN_COVER, true);
  SetDlgItemText(IDC_SCAN_COVER, kScanTerminatingText);
  if (!StopChannelScan(NotificationHandle.load())) {
    ShowMessage(this, IDS_SCAN_STOP_FAILED, IDS_SCAN_STOP_FAILED_CAPTION, kBoxError, 1, win::IDOK);
  }
}

void CChannelScanDlg::OnDestroy() {
  // Cleared before the rest of the teardown, so that later calls from other threads find no window
  // to send to.
  m_liveWindow = nullptr;
  if (m_waitingTimer != 0) KillTimer(m_waitingTimer);
  m_waitingTimer = 0;
  CDialog::OnDestroy();
}
