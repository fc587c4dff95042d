// The frame's About box.
#include "dialogs/about_dlg.h"

#include <stdio.h>

#include <vector>

#include "dialogs/information_dialogs.h"
#include "platform/version/version.h"
#include "resources/resource.h"

namespace {

constexpr char kVbiServerProgram[] = "VBISRV32.exe";
constexpr char kProductVersionKey[] = "\\StringFileInfo\\040904B0\\ProductVersion";
// The line is built in a buffer of this many characters, its NUL included.
constexpr std::size_t kLineBufferSize = 100;

}  // namespace

std::string VbiStackLine() {
  char line[kLineBufferSize];
  snprintf(line, sizeof line, "VBI Stack version  %s", "???");
  win::DWORD handle = 0;
  const win::DWORD size = win::GetFileVersionInfoSizeA(kVbiServerProgram, &handle);
  std::vector<char> block(size);
  void* value = nullptr;
  win::UINT length = 0;
  if (size != 0 && win::GetFileVersionInfoA(kVbiServerProgram, handle, size, block.data()) &&
      win::VerQueryValueA(block.data(), kProductVersionKey, &value, &length) && length != 0 &&
      value != nullptr) {
    // A version too long for the buffer is cut at its end.
    snprintf(line, sizeof line, "VBI Stack version  %s", static_cast<const char*>(value));
  }
  return line;
}

CAboutDlg::CAboutDlg(win::CWnd* parent) : CDialog(IDD_ABOUTBOX, parent) {}

int CAboutDlg::OnCreate(win::LPCREATESTRUCT create) {
  if (CDialog::OnCreate(create) == -1) return -1;
  m_strVersionLabel = kVersionLabel;
  m_strVbiStackLine = VbiStackLine();
  return 0;
}

void CAboutDlg::DoDataExchange(win::CDataExchange* dx) {
  win::DDX_Text(dx, IDC_ABOUT_VERSION_LABEL, m_strVersionLabel);
  win::DDV_MaxChars(dx, m_strVersionLabel, 25);
  win::DDX_Text(dx, IDC_ABOUT_VBI_STACK, m_strVbiStackLine);
  win::DDV_MaxChars(dx, m_strVbiStackLine, 50);
}

void CInformationDialogs::RunAboutDialog() {
  CAboutDlg dialog(&m_hub.FrameWindow());
  dialog.DoModal();
}
