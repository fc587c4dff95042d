// The frame's reception statistics dialog.
#include "dialogs/statistics_dlg.h"

#include <stdio.h>

#include <cstdlib>
#include <cstring>

#include "dialogs/information_dialogs.h"
#include "hub/menu_enable_state.h"
#include "hub/message_catalogue.h"
#include "platform/date_time/date_time.h"
#include "receiver/library/receiver_library.h"

namespace {

constexpr int kSliderMax = 50;
constexpr int kTicFrequency = 5;

// A count is never negative: one of 2^31 or more shows as the unsigned number it is.
std::string CountText(bool read, std::uint32_t count) {
  return read ? std::to_string(count) : "N/A";
}

// Hands back the two flags the Statistics command cleared; Stop only when nothing else holds the
// menu (a scan, another dialog).
void GiveStatisticsMenuBack() {
  MenuEnableState& flags = TheMenuEnableState();
  flags.StatisticsEnabled = true;
  if (flags.SettingsEnabled && flags.ScanEnabled && flags.SelectBroadcasterEnabled &&
      flags.QualityMeterEnabled && flags.AboutEnabled &&
      (!SignalSourceAllowed || flags.SignalSourceEnabled)) {
    flags.StopEnabled = true;
  }
}

}  // namespace

std::string FormatBitErrorRate(float rate) {
  // The C library writes at least two exponent digits; the dialog shows at least three.
  char text[64];
  snprintf(text, sizeof text, "%1.1E", static_cast<double>(rate));
  char* e = std::strchr(text, 'E');
  if (e == nullptr || (e[1] != '+' && e[1] != '-')) return text;  // INF, NAN
  std::string result(text, static_cast<std::size_t>(e - text + 2));
  const std::string digits(e + 2);
  if (digits.size() < 3) result.append(3 - digits.size(), '0');
  return result + digits;
}

CStatisticsDlg::CStatisticsDlg(win::CWnd* parent) : CDialog(IDD_STATISTICS, parent) {}

win::BOOL CStatisticsDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  auto* slider = static_cast<win::CSliderCtrl*>(GetDlgItem(IDC_STATISTICS_SLIDER));
  slider->SetRange(0, kSliderMax, win::FALSE);
  slider->SetTicFreq(kTicFrequency);
  slider->SetPos(kSliderMax);
  m_nSliderPos = slider->GetPos();
  StartRefreshTimer();
  RefreshStatistics();
  return win::TRUE;
}

void CStatisticsDlg::StartRefreshTimer() {
  m_nTimerId = SetTimer(kRefreshTimerId, static_cast<win::UINT>(m_nSliderPos) * 100);
  if (m_nTimerId != 0) return;
  // Nothing refreshes until the user moves the slider again.
  static_cast<win::CSliderCtrl*>(GetDlgItem(IDC_STATISTICS_SLIDER))->SetPos(0);
  m_nSliderPos = 0;
  ShowCatalogueMessage(this, IDS_TIMER_REFUSED);
}

void CStatisticsDlg::StopRefreshTimer() {
  if (m_nTimerId != 0) KillTimer(m_nTimerId);
  m_nTimerId = 0;
}

void CStatisticsDlg::OnHScroll(win::UINT code, win::UINT pos, win::CWnd* scroll_bar) {
  // Only the end of a slider action changes the rate; the steps while the thumb moves do not.
  if (code != win::TB_ENDTRACK) {
    CDialog::OnHScroll(code, pos, scroll_bar);
    return;
  }
  StopRefreshTimer();
  m_nSliderPos = static_cast<win::CSliderCtrl*>(GetDlgItem(IDC_STATISTICS_SLIDER))->GetPos();
  if (m_nSliderPos == 0) return;
  StartRefreshTimer();
}

void CStatisticsDlg::OnTimer(win::UINT_PTR id) {
  if (id == m_nTimerId && m_nTimerId != 0) RefreshStatistics();
}

void CStatisticsDlg::RefreshStatistics() {
  const ReceiverLibrary& library = TheReceiverLibrary();
  const LVOX_HANDLE handle = NotificationHandle.load();
  std::uint32_t stream_bytes = 0, files_lost = 0, files_received = 0;
  float bit_error_rate = 0;
  const bool have_stream_bytes =
      library.DRGlobalStatusGetNoStreamByteRcvd(handle, &stream_bytes) != 0;
  const bool have_files_lost = library.DRGlobalStatusGetNoFileLost(handle, &files_lost) != 0;
  const bool have_files_received =
      library.DRGlobalStatusGetNoFileRcvd(handle, &files_received) != 0;
  const bool have_bit_error_rate = library.DRGlobalStatusGetBER(handle, &bit_error_rate) != 0;

  // New blocks go on top, so the first characters are the newest readings.
  if (m_strStatistics.size() >= kCutAt) m_strStatistics.resize(kCutLength);

  std::string block;
  char date[80], time[80];
  if (win::GetDateFormatA(win::LOCALE_USER_DEFAULT, win::DATE_SHORTDATE, nullptr, nullptr, date,
                          sizeof date) != 0) {
    block += date;
    block += "  ";
  }
  if (win::GetTimeFormatA(win::LOCALE_USER_DEFAULT, win::TIME_FORCE24HOURFORMAT, nullptr, nullptr,
                          time, sizeof time) != 0) {
    block += time;
    block += "\r\n";
  }
  block += "Bit Error Rate\t\t: ";
  block += have_bit_error_rate ? FormatBitErrorRate(bit_error_rate) : "N/A";
  block += "\r\nNumber of Files Received: ";
  block += CountText(have_files_received, files_received);
  block += "\r\nNumber of Files Lost\t: ";
  block += CountText(have_files_lost, files_lost);
  block += "\r\nStream Bytes Received\t: ";
  block += CountText(have_stream_bytes, stream_bytes);
  block += "\r\n";
  m_strStatistics.insert(0, block);
  SetDlgItemText(IDC_STATISTICS_TEXT, m_strStatistics.c_str());
}

void CStatisticsDlg::Close(int result) {
  StopRefreshTimer();
  EndDialog(result);
}

void CStatisticsDlg::OnOK() {
  Close(win::IDOK);
}

void CStatisticsDlg::OnCancel() {
  Close(win::IDCANCEL);
}

void CInformationDialogs::RunStatisticsDialog() {
  CStatisticsDlg dialog(&m_hub.FrameWindow());
  dialog.DoModal();
  GiveStatisticsMenuBack();
}
