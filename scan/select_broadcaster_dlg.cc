// The Select Broadcaster dialog.
#include "scan/select_broadcaster_dlg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hub/controller_state.h"
#include "hub/frame_hub.h"
#include "hub/menu_enable_state.h"
#include "hub/message_catalogue.h"
#include "platform/file/file_api.h"
#include "scan/channel_scan.h"
#include "scan/table/broadcaster_table.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"

namespace {

constexpr win::DWORD kFullPathSize = 255;

}  // namespace

void CChannelScan::RunSelectBroadcasterDialog() {
  CSelectBroadcasterDlg dialog(&m_hub);
  // A dialog that cannot open gives back what its opening cleared, as its Cancel would.
  if (dialog.DoModal() == -1) CSelectBroadcasterDlg::SetCancelFlags();
}

CSelectBroadcasterDlg::CSelectBroadcasterDlg(CFrameHub* hub)
    : CDialog(IDD_SELECT_BROADCASTER, hub != nullptr ? &hub->FrameWindow() : nullptr),
      m_pHub(hub),
      m_pRegistryAccess(std::make_unique<CPLRegistryAccess>()) {
  Messages().Notify(win::LVN_ITEMCHANGING, IDC_BROADCASTER_LIST, this,
                    &CSelectBroadcasterDlg::OnItemChanging);
}

CSelectBroadcasterDlg::~CSelectBroadcasterDlg() = default;

// Adds the quality meter to the commands that SetDialogCommandFlags gives back.
void CSelectBroadcasterDlg::SetRunningFlags() {
  SetDialogCommandFlags(true);
  TheMenuEnableState().QualityMeterEnabled = true;
}

// Raises these three flags and leaves the others as they are, since the receiver is not running.
void CSelectBroadcasterDlg::SetStoppedFlags() {
  MenuEnableState& flags = TheMenuEnableState();
  flags.StartEnabled = true;
  flags.SelectBroadcasterEnabled = true;
  flags.AboutEnabled = true;
}

void CSelectBroadcasterDlg::SetCancelFlags() {
  if (ReceiverState == ReceiverStateValue::Running) {
    SetRunningFlags();
  } else {
    SetStoppedFlags();
  }
}

// Null when the control is missing or is not a list. OnInitDialog tests for this before it calls
// FillList, which uses the pointer directly.
win::CListCtrl* CSelectBroadcasterDlg::List() const {
  return dynamic_cast<win::CListCtrl*>(GetDlgItem(IDC_BROADCASTER_LIST));
}

// A failure on the way still lets the dialog open, with an empty list. No row can then change, so
// m_selectedRow stays -1 and OnOK rewrites nothing.
win::BOOL CSelectBroadcasterDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  win::CListCtrl* list = List();
  if (list == nullptr) return win::TRUE;
  list->InsertColumn(0, "Broadcaster Acronym", win::LVCFMT_LEFT, kBroadcasterColumnWidth);
  list->InsertColumn(1, "Broadcaster Channel", win::LVCFMT_LEFT, kBroadcasterColumnWidth);

  char fullPath[kFullPathSize] = {};
  if (!m_pRegistryAccess->GetItemRegistry(ConfigItem::FullPath, 0, sizeof fullPath, fullPath)) {
    ShowCatalogueMessage(this, IDS_BROADCASTER_PATH_UNREADABLE);
    return win::TRUE;
  }
  // A value that fills the whole buffer need not bring its own terminator, so the last byte is
  // forced to zero before the text is copied.
  fullPath[kFullPathSize - 1] = '\0';
  m_installDirectory = fullPath;
  if (win::GetFileAttributesA(BroadcasterTablePath(m_installDirectory).c_str()) ==
      win::INVALID_FILE_ATTRIBUTES) {
    ShowCatalogueMessage(this, IDS_BROADCASTER_FILE_MISSING);
    return win::TRUE;
  }
  FillList();
  return win::TRUE;
}

// Rows are inserted in table order, each after the one before. The broadcaster id has no column;
// it is kept as the row's item data, from which RewriteBroadcasterFile takes it back. A failed
// insertion ends the filling, but the table is still freed.
void CSelectBroadcasterDlg::FillList() {
  win::CListCtrl* list = List();
  list->DeleteAllItems();
  unsigned long count = 0;
  BroadcasterEntry* table = ReadBroadcasterTable(&count, m_installDirectory);
  int next = 0;
  for (unsigned long i = 0; i < count; ++i) {
    int row = list->InsertItem(win::LVIF_TEXT | win::LVIF_PARAM, next, table[i].acronym, 0, 0, 0,
                               static_cast<win::LPARAM>(table[i].broadcasterId));
    if (row == -1) break;
    char channel[16];
    std::snprintf(channel, sizeof channel, "%lu", static_cast<unsigned long>(table[i].channel));
    list->SetItemText(row, 1, channel);
    next = row + 1;
  }
  FreeBroadcasterTable(table);
}

void CSelectBroadcasterDlg::OnItemChanging(win::NMHDR* header, win::LRESULT* result) {
  // The notification comes before the change, and the FALSE result lets the change go ahead. OnOK
  // relies on this stored row and does not ask the list for its selection.
  m_selectedRow = reinterpret_cast<win::NMLISTVIEW*>(header)->iItem;
  *result = win::FALSE;
}

// Row 0 already heads the table and -1 means no row was touched, so the table is rewritten for
// rows above 0 alone. The dialog closes with IDOK in either case, also when the user declines the
// restart.
void CSelectBroadcasterDlg::OnOK() {
  if (ReceiverState == ReceiverStateValue::Running) {
    const bool asked = m_selectedRow > 0;
    const int answer = asked ? ShowCatalogueMessage(this, IDS_RESTART_FOR_BROADCASTER) : 0;
    SetRunningFlags();
    // The order of the tests matters: the receiver is stopped only after the user has agreed, and
    // the table is touched only once StopReceiver has succeeded. The result of the rewrite is not
    // tested, so the receiver is started again even if writing failed.
    if (asked && answer == win::IDOK && m_pHub != nullptr && m_pHub->StopReceiver(1)) {
      RewriteBroadcasterFile(m_selectedRow);
      m_pHub->StartReceiver(1);
    }
  } else {
    if (m_selectedRow > 0) RewriteBroadcasterFile(m_selectedRow);
    SetStoppedFlags();
  }
  EndDialog(win::IDOK);
}

void CSelectBroadcasterDlg::OnCancel() {
  SetCancelFlags();
  EndDialog(win::IDCANCEL);
}

// Reads the table afresh, but takes the chosen entry from the list's row, which is what the user
// saw. Each failed write shows its own message and returns false.
bool CSelectBroadcasterDlg::RewriteBroadcasterFile(int row) {
  unsigned long count = 0;
  BroadcasterEntry* table = ReadBroadcasterTable(&count, m_installDirectory);
  bool rewritten = false;
  // A row beyond the table as it is now (the file changed since the list was filled) names no
  // broadcaster of it: the table stays as it is rather than being emptied.
  if (row >= 0 && static_cast<unsigned long>(row) < count) {
    win::CListCtrl* list = List();
    BroadcasterEntry chosen{};
    // Copies at most one character less than the field holds; the zeroed struct supplies the
    // terminator for an acronym that is cut.
    std::strncpy(chosen.acronym, list->GetItemText(row, 0).c_str(), kBroadcasterAcronymSize - 1);
    chosen.channel =
        static_cast<std::uint16_t>(std::strtoul(list->GetItemText(row, 1).c_str(), nullptr, 10));
    chosen.broadcasterId = static_cast<std::uint16_t>(list->GetItemData(row));
    // The chosen broadcaster first; the others on its channel go, the chosen entry among them.
    std::vector<BroadcasterEntry> lines{chosen};
    // With A on channel 5, B and C on 7 and D on 9, choosing C writes C, A, D. B is dropped
    // because it shares channel 7, and skipping that channel also keeps C from appearing twice.
    for (unsigned long i = 0; i < count; ++i) {
      if (table[i].channel != chosen.channel) lines.push_back(table[i]);
    }
    switch (WriteBroadcasterTable(lines.data(), lines.size(), m_installDirectory)) {
      case BroadcasterTableWrite::kWritten:
        rewritten = true;
        break;
      case BroadcasterTableWrite::kNotReplaced:
        ShowCatalogueMessage(this, IDS_BROADCASTER_FILE_NOT_DELETED);
        break;
      case BroadcasterTableWrite::kNotWritten:
        ShowCatalogueMessage(this, IDS_BROADCASTER_FILE_NOT_WRITTEN);
        break;
    }
  }
  FreeBroadcasterTable(table);
  return rewritten;
}
