// The reception statistics dialog (template 143): a running log of the receiver's counters, the
// newest block of readings on top, refreshed at the rate the user sets with the slider.
#pragma once

#include <string>

#include "platform/ui/dialog.h"

class CStatisticsDlg : public win::CDialog {
 public:
  explicit CStatisticsDlg(win::CWnd* parent = nullptr);

  win::BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnHScroll(win::UINT code, win::UINT pos, win::CWnd* scroll_bar) override;
  void OnTimer(win::UINT_PTR id) override;

  // The refresh timer's identifier as SetTimer gives it.
  static constexpr win::UINT_PTR kRefreshTimerId = 40;
  // The text is cut to kCutLength characters before a new block once it holds kCutAt or more.
  static constexpr std::size_t kCutAt = 20000;
  static constexpr std::size_t kCutLength = 10000;

 protected:
  // Reads the four counters and puts a new block of readings on top of the text.
  void RefreshStatistics();

  // The whole text, kept only while the dialog is open.
  std::string m_strStatistics;

 private:
  void StartRefreshTimer();
  void StopRefreshTimer();
  void Close(int result);

  // The slider position last read, 0 to 50 (tenths of a second).
  int m_nSliderPos = 0;
  // 0 while no timer runs.
  win::UINT_PTR m_nTimerId = 0;
};

// The bit error rate as "%1.00001E" prints it: one digit after the point, a capital E and an
// exponent of at least three digits with its sign (2.5E-004, 0.0E+000).
std::string FormatBitErrorRate(float rate);
