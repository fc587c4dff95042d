// The information dialogs as the frame hosts them: reception statistics, settings with the
// disk-usage pie, and About. The frame owns one and calls these steps from its commands, which
// have cleared some menu flags; each step gives them back as its dialog closes. They reach the
// frame only through the CFrameHub it hands them.
#pragma once

#include "hub/frame_hub.h"

class CInformationDialogs {
 public:
  explicit CInformationDialogs(CFrameHub& hub) : m_hub(hub) {}
  CInformationDialogs(const CInformationDialogs&) = delete;
  CInformationDialogs& operator=(const CInformationDialogs&) = delete;

  void RunStatisticsDialog();
  void RunSettingsDialog();
  void RunAboutDialog();

 private:
  CFrameHub& m_hub;
};
