// The frame's settings dialog.
#include "dialogs/settings_dlg.h"

#include <ctype.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "command/receiver_commands.h"
#include "dialogs/information_dialogs.h"
#include "hub/menu_enable_state.h"
#include "hub/message_catalogue.h"
#include "platform/disk/disk.h"
#include "receiver/library/receiver_library.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"

namespace {

constexpr char kNoLabel[] = "Not Available";

// Whole megabytes, rounded down: 1,000,000 clusters of 4096 bytes are 4,096,000,000 bytes, which
// gives 3906. The cap makes a larger figure stop at the top of a DWORD instead of wrapping to a
// small one.
win::DWORD MegabytesOf(std::uint64_t bytes) {
  return static_cast<win::DWORD>(std::min<std::uint64_t>(bytes / 1048576, 0xFFFFFFFFu));
}

// The up-down control counts in signed ints, so a larger size is held at INT_MAX rather than
// turning negative.
int AsPosition(win::DWORD megabytes) {
  return static_cast<int>(std::min<win::DWORD>(megabytes, INT_MAX));
}

}  // namespace

std::string DiskRootOf(const std::string& fullPath) {
  // The cast matters: isalpha is undefined for a negative char, which a non-ASCII first byte would
  // be where char is signed.
  if (fullPath.size() >= 2 && isalpha(static_cast<unsigned char>(fullPath[0])) &&
      fullPath[1] == ':') {
    return fullPath.substr(0, 2) + "\\";
  }
  const std::size_t last_separator = fullPath.find_last_of("\\/");
  const std::string directory =
      last_separator == std::string::npos ? std::string() : fullPath.substr(0, last_separator + 1);
  if (directory.compare(0, 2, "\\\\") == 0) {
    // \\server\share\: up to the second backslash after the leading two.
    const std::size_t after_server = directory.find('\\', 2);
    const std::size_t after_share =
        after_server == std::string::npos ? after_server : directory.find('\\', after_server + 1);
    return after_share == std::string::npos ? directory : directory.substr(0, after_share + 1);
  }
  return platform::VolumeRootOf(fullPath).value_or(fullPath);
}

CSettingsDlg::CSettingsDlg(CPLRegistryAccess& registry, win::CWnd* parent)
    : CDialog(IDD_SETTINGS, parent), m_registry(registry) {}

// Runs before OnInitDialog, which needs the path read here. Returning -1 makes window creation
// fail, so the dialog never appears.
int CSettingsDlg::OnCreate(win::LPCREATESTRUCT create) {
  if (CDialog::OnCreate(create) == -1) return -1;
  m_hNotification = NotificationHandle.load();
  if (m_registry.GetItemRegistry(ConfigItem::FullPath, 0, sizeof m_szFullPath - 1, m_szFullPath) ==
      0) {
    ShowCatalogueMessage(this, IDS_FULL_PATH_UNREADABLE);
    return -1;
  }
  std::uint32_t minimum = 0;
  if (TheReceiverLibrary().DRGetMinFreeDiskSpace(m_hNotification, &minimum) == 0) {
    ShowCatalogueMessage(this, IDS_MINIMUM_UNAVAILABLE);
    return -1;
  }
  m_dwMinFreeDiskSpace = minimum;
  return 0;
}

win::BOOL CSettingsDlg::OnInitDialog() {
  m_pie.SubclassDlgItem(IDC_SETTINGS_PIE, this);
  CDialog::OnInitDialog();
  auto* updown = static_cast<win::CSpinButtonCtrl*>(GetDlgItem(IDC_SETTINGS_UP_DOWN));
  // A provisional range and position, which stay in force if the disk query in UpdateDiskUsage
  // fails.
  updown->SetRange32(0, 100);
  updown->SetBase(10);
  updown->SetPos(0);
  UpdateDiskUsage();
  return win::TRUE;
}

// The two disk queries fail independently: each reports its own failure, and the dialog stays open
// with zero sizes or a substitute label.
void CSettingsDlg::UpdateDiskUsage() {
  const std::string root = DiskRootOf(m_szFullPath);
  win::DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, total_clusters = 0;
  if (win::GetDiskFreeSpaceA(root.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                             &total_clusters)) {
    // Every figure is the disk's own, whatever the system: no cap of an older system's call.
    const std::uint64_t cluster = std::uint64_t{sectors_per_cluster} * bytes_per_sector;
    m_dwTotalSize = MegabytesOf(cluster * total_clusters);
    m_dwFreeSpace = MegabytesOf(cluster * free_clusters);
    // The min keeps the unsigned subtraction from wrapping should free exceed total.
    m_dwUsedSpace = m_dwTotalSize - std::min(m_dwFreeSpace, m_dwTotalSize);
    // A 32-bit range, so that the arrows reach every size of disk.
    auto* updown = static_cast<win::CSpinButtonCtrl*>(GetDlgItem(IDC_SETTINGS_UP_DOWN));
    // The range has to come first, since the control clamps a position to its current range: a
    // minimum of 500 would stop at the provisional 100.
    updown->SetRange32(0, AsPosition(m_dwTotalSize));
    updown->SetPos(AsPosition(m_dwMinFreeDiskSpace));
  } else {
    ShowCatalogueMessage(this, IDS_WIN32_API_FAILED);
    m_dwTotalSize = m_dwFreeSpace = m_dwUsedSpace = 0;
  }

  char label[500] = {};
  char file_system[10] = {};
  if (!win::GetVolumeInformationA(root.c_str(), label, sizeof label, nullptr, nullptr, nullptr,
                                  file_system, sizeof file_system)) {
    ShowCatalogueMessage(this, IDS_WIN32_API_FAILED);
    m_strVolumeLabel = kNoLabel;
  } else {
    // A disk without a label shows its root instead.
    m_strVolumeLabel = label[0] != '\0' ? label : root;
  }
  UpdateData(win::FALSE);

  // A failed disk query leaves a total of 0: an empty free share.
  const std::uint64_t share =
      m_dwTotalSize == 0 ? 0 : std::uint64_t{m_dwFreeSpace} * 100 / m_dwTotalSize;
  // A whole percentage, rounded down: 976 MB free of 3906 gives 24. The product is taken in 64
  // bits because free space times 100 can exceed 32.
  m_pie.SetFreeShare(static_cast<double>(share));
}

void CSettingsDlg::DoDataExchange(win::CDataExchange* dx) {
  // The sizes and the label are the disk's own: shown, never read back or checked.
  if (!dx->m_bSaveAndValidate) {
    win::DDX_Text(dx, IDC_SETTINGS_LABEL, m_strVolumeLabel);
    win::DDX_Text(dx, IDC_SETTINGS_TOTAL, m_dwTotalSize);
    win::DDX_Text(dx, IDC_SETTINGS_USED, m_dwUsedSpace);
    win::DDX_Text(dx, IDC_SETTINGS_FREE, m_dwFreeSpace);
  }
  // Exchanged in both directions. The range check must directly follow its field's exchange; on
  // saving, a value such as 50001 makes UpdateData fail.
  win::DDX_Text(dx, IDC_SETTINGS_MINIMUM, m_dwMinFreeDiskSpace);
  win::DDV_MinMaxDWord(dx, m_dwMinFreeDiskSpace, 0, kMaxMinimum);
}

void CSettingsDlg::OnOK() {
  if (!UpdateData(win::TRUE)) return;
  // A failure here is only reported; the dialog still closes with IDOK.
  if (SetMinFreeDiskSpace(m_dwMinFreeDiskSpace) == 0)
    ShowCatalogueMessage(this, IDS_MINIMUM_NOT_SAVED);
  EndDialog(win::IDOK);
}

void CInformationDialogs::RunSettingsDialog() {
  CSettingsDlg dialog(m_hub.ApplicationRegistryAccess(), &m_hub.FrameWindow());
  dialog.DoModal();
  // The flags the Settings command cleared come back on every way the dialog ends.
  SetDialogCommandFlags(true);
}
