// The Select Broadcaster dialog (template 169): the broadcaster table as a list, from which the
// user picks the broadcaster with the best reception. The choice takes effect by rewriting the
// table with that broadcaster first; a running receiver is stopped and started again around the
// rewrite, after the user agrees.
//
// The menu flags that the frame's opening sequence cleared are given back as the dialog closes:
// the running receiver's commands, or the stopped receiver's few.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/dialog.h"
#include "resources/resource.h"

class CFrameHub;
class CPLRegistryAccess;

constexpr int kBroadcasterColumnWidth = 130;

class CSelectBroadcasterDlg : public win::CDialog {
 public:
  // Owned by the frame's window of `hub`, through which it stops and starts the receiver; without
  // a hub it has no owner and leaves the receiver alone.
  explicit CSelectBroadcasterDlg(CFrameHub* hub);
  ~CSelectBroadcasterDlg() override;

  win::BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  // The row whose state changed last (selected or deselected); -1 while none has.
  int SelectedRow() const { return m_selectedRow; }

  // The flags the dialog gives back as it closes (and as a Cancel does when it cannot open).
  static void SetRunningFlags();
  static void SetStoppedFlags();
  static void SetCancelFlags();

 private:
  void OnItemChanging(win::NMHDR* header, win::LRESULT* result);
  void FillList();
  // Rewrites the table with row `row` first; true when it was rewritten.
  bool RewriteBroadcasterFile(int row);
  win::CListCtrl* List() const;

  CFrameHub* m_pHub;
  std::string m_installDirectory;  // FullPath, once read
  int m_selectedRow = -1;
  std::unique_ptr<CPLRegistryAccess> m_pRegistryAccess;
};
