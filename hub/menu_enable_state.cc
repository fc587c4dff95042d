#include "hub/menu_enable_state.h"

std::atomic<bool> SignalSourceAllowed{false};

const win::UINT kMenuCommandIds[10] = {
    ID_TRAY_START,         ID_TRAY_STOP,          ID_TRAY_SETTINGS,
    ID_TRAY_UPGRADE,       ID_TRAY_SCAN_CHANNELS, ID_TRAY_STATISTICS,
    ID_TRAY_QUALITY_METER, ID_TRAY_SIGNAL_SOURCE, ID_TRAY_SELECT_BROADCASTER,
    ID_TRAY_ABOUT,
};

MenuEnableState& TheMenuEnableState() {
  static MenuEnableState state;
  return state;
}

MenuFlagSet MenuEnableState::Save() const {
  MenuFlagSet s;
  s.StartEnabled = StartEnabled;
  s.StopEnabled = StopEnabled;
  s.SettingsEnabled = SettingsEnabled;
  s.UpgradeEnabled = UpgradeEnabled;
  s.ScanEnabled = ScanEnabled;
  s.StatisticsEnabled = StatisticsEnabled;
  s.QualityMeterEnabled = QualityMeterEnabled;
  s.SignalSourceEnabled = SignalSourceEnabled;
  s.SelectBroadcasterEnabled = SelectBroadcasterEnabled;
  s.AboutEnabled = AboutEnabled;
  return s;
}

void MenuEnableState::Restore(const MenuFlagSet& s) {
  StartEnabled = s.StartEnabled;
  StopEnabled = s.StopEnabled;
  SettingsEnabled = s.SettingsEnabled;
  UpgradeEnabled = s.UpgradeEnabled;
  ScanEnabled = s.ScanEnabled;
  StatisticsEnabled = s.StatisticsEnabled;
  QualityMeterEnabled = s.QualityMeterEnabled;
  SignalSourceEnabled = s.SignalSourceEnabled;
  SelectBroadcasterEnabled = s.SelectBroadcasterEnabled;
  AboutEnabled = s.AboutEnabled;
}

void MenuEnableState::ClearAll() {
  Restore(MenuFlagSet{});
}

std::atomic<bool>* MenuEnableState::FlagOf(win::UINT commandId) {
  switch (commandId) {
    case ID_TRAY_START:
      return &StartEnabled;
    case ID_TRAY_STOP:
      return &StopEnabled;
    case ID_TRAY_SETTINGS:
      return &SettingsEnabled;
    case ID_TRAY_UPGRADE:
      return &UpgradeEnabled;
    case ID_TRAY_SCAN_CHANNELS:
      return &ScanEnabled;
    case ID_TRAY_STATISTICS:
      return &StatisticsEnabled;
    case ID_TRAY_QUALITY_METER:
      return &QualityMeterEnabled;
    case ID_TRAY_SIGNAL_SOURCE:
      return &SignalSourceEnabled;
    case ID_TRAY_SELECT_BROADCASTER:
      return &SelectBroadcasterEnabled;
    case ID_TRAY_ABOUT:
      return &AboutEnabled;
    default:
      return nullptr;
  }
}

CMenuHold::CMenuHold() : m_saved(TheMenuEnableState().Save()) {
  TheMenuEnableState().ClearAll();
}

CMenuHold::~CMenuHold() {
  Restore();
}

void CMenuHold::Restore() {
  if (m_restored) return;
  m_restored = true;
  TheMenuEnableState().Restore(m_saved);
}

void RunningMenuSet() {
  MenuEnableState& flags = TheMenuEnableState();
  flags.StartEnabled = false;
  flags.StopEnabled = true;
  flags.SettingsEnabled = true;
  flags.StatisticsEnabled = true;
  flags.ScanEnabled = true;
  if (SignalSourceAllowed) flags.SignalSourceEnabled = true;
  flags.SelectBroadcasterEnabled = true;
  flags.QualityMeterEnabled = true;
  flags.AboutEnabled = true;
}

void SetDialogCommandFlags(bool enabled) {
  MenuEnableState& flags = TheMenuEnableState();
  flags.StopEnabled = enabled;
  flags.SettingsEnabled = enabled;
  flags.ScanEnabled = enabled;
  if (!enabled || SignalSourceAllowed) flags.SignalSourceEnabled = enabled;
  flags.SelectBroadcasterEnabled = enabled;
  flags.AboutEnabled = enabled;
}

void StoppedMenuSet() {
  MenuEnableState& flags = TheMenuEnableState();
  flags.StartEnabled = true;
  flags.StopEnabled = false;
  flags.SettingsEnabled = false;
  flags.StatisticsEnabled = false;
  flags.ScanEnabled = false;
  flags.SignalSourceEnabled = false;
  flags.SelectBroadcasterEnabled = true;
  flags.QualityMeterEnabled = false;
  flags.AboutEnabled = true;
}
