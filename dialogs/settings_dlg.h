// The settings dialog (template 102): the label and the sizes of the disk that holds the receiver's
// installation directory, its used and free shares as a pie, and the minimum free disk space at
// which the receiver pauses reception, which the user may change.
#pragma once

#include <string>

#include "dialogs/disk_usage_pie.h"
#include "platform/ui/dialog.h"
#include "receiver/library/lvox_rcvr.h"

class CPLRegistryAccess;

class CSettingsDlg : public win::CDialog {
 public:
  // `registry` reads FullPath.
  explicit CSettingsDlg(CPLRegistryAccess& registry, win::CWnd* parent = nullptr);

  // Refuses the dialog (after a message) when FullPath or the receiver's minimum cannot be read.
  int OnCreate(win::LPCREATESTRUCT create) override;
  win::BOOL OnInitDialog() override;
  // Stores and sends a valid minimum, then closes; an invalid one keeps the dialog open.
  void OnOK() override;
  void DoDataExchange(win::CDataExchange* dx) override;

  // Sizes in MB.
  win::DWORD m_dwMinFreeDiskSpace = 0;
  win::DWORD m_dwFreeSpace = 0;
  win::DWORD m_dwTotalSize = 0;
  win::DWORD m_dwUsedSpace = 0;
  std::string m_strVolumeLabel;

  // The largest minimum the user may set, in MB.
  static constexpr win::DWORD kMaxMinimum = 50000;

 private:
  // Sizes, label and pie from the disk of the installation directory.
  void UpdateDiskUsage();

  CPLRegistryAccess& m_registry;
  LVOX_HANDLE m_hNotification = nullptr;
  char m_szFullPath[500] = {};
  CDiskUsagePie m_pie;
};

// The root of the disk that holds `fullPath`: "D:\" for a drive part, "\\server\share\" for a
// network path (as much of it as there is), and for a path of this system the mount point of the
// file system that holds it; a path that does not exist is its own root, so that asking about it
// fails.
std::string DiskRootOf(const std::string& fullPath);
