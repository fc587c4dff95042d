// The running and stopped menu sets as the tests expect them, with Upgrade as given.
#pragma once

#include "hub/menu_enable_state.h"

namespace lvtest {

inline MenuFlagSet RunningFlags(bool signalSource = true, bool upgrade = false) {
  MenuFlagSet s;
  s.StopEnabled = s.SettingsEnabled = s.StatisticsEnabled = s.ScanEnabled = true;
  s.QualityMeterEnabled = s.SelectBroadcasterEnabled = s.AboutEnabled = true;
  s.SignalSourceEnabled = signalSource;
  s.UpgradeEnabled = upgrade;
  return s;
}

inline MenuFlagSet StoppedFlags(bool upgrade = false) {
  MenuFlagSet s;
  s.StartEnabled = s.SelectBroadcasterEnabled = s.AboutEnabled = true;
  s.UpgradeEnabled = upgrade;
  return s;
}

}  // namespace lvtest
