// The channel scan's progress dialog (template 138): one object for the frame's life, shown
// modally again for each scan. The notification callback reaches it from the library's thread
// through UpdateProgress and EndAsPlainCancel only.
#pragma once

#include "platform/ui/dialog.h"

class CChannelScanDlg : public win::CDialog {
 public:
  explicit CChannelScanDlg(win::CWnd* parent);
  ~CChannelScanDlg() override;

  // Whether the dialog's window exists now; safe from any thread.
  bool HasLiveWindow() const;
  // The figures of one progress report; safe from any thread.
  void UpdateProgress(unsigned secondsLeft, unsigned channel, unsigned lastCompatibleChannel);
  // Closes the dialog with the cancel result, without its own cancel handling; safe from any
  // thread.
  void EndAsPlainCancel();
};
