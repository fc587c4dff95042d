// The About box (template 100): the controller's version label and the version of the VBI stack
// installed on the machine, which is the product version of its program VBISRV32.exe.
#pragma once

#include <string>

#include "platform/ui/dialog.h"

// The controller's version label.
inline constexpr char kVersionLabel[] = "B05.00o";

class CAboutDlg : public win::CDialog {
 public:
  explicit CAboutDlg(win::CWnd* parent = nullptr);

  int OnCreate(win::LPCREATESTRUCT create) override;
  void DoDataExchange(win::CDataExchange* dx) override;

  // Bound to control 1051, at most 25 characters.
  std::string m_strVersionLabel;
  // Bound to control 1014, at most 50 characters.
  std::string m_strVbiStackLine;
};

// "VBI Stack version  <product version>" for the VBISRV32.exe found along the program search path;
// "VBI Stack version  ???" when there is none, it has no version resource or that holds no U.S.
// English product version. The line keeps within 99 characters, however long the version.
std::string VbiStackLine();
