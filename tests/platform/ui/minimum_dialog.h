// The settings template with its minimum field exchanged as the settings dialog does, for the
// tests of each backend's dialogs.
#pragma once

#include "platform/ui/dialog.h"

namespace lvtest {

class MinimumDialog : public win::CDialog {
 public:
  MinimumDialog() : CDialog(102) {}
  win::DWORD minimum = 0;
  void DoDataExchange(win::CDataExchange* dx) override {
    win::DDX_Text(dx, 1005, minimum);
    win::DDV_MinMaxDWord(dx, minimum, 0, 50000);
  }
};

}  // namespace lvtest
