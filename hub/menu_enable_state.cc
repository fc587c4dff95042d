/*
 * Keeps the ten menu flags and the holds that gray them for a time. An assignment writes the flag
 * and the saved copy in each open hold under one mutex; a hold copies, clears and registers itself
 * under that same mutex, so a change comes either before the copy or into it. The start, stop and
 * dialog sets are runs of such assignments, each taking the lock anew.
 */
#include "hub/menu_enable_state.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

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

namespace {

// The holds open now, whose flags to give back a change of the state updates.
std::mutex g_holdsMutex;
std::vector<CMenuHold*> g_openHolds;

}  // namespace

MenuFlag& MenuFlag::operator=(bool value) {
  std::lock_guard lock(g_holdsMutex);
  m_value = value;
  for (CMenuHold* hold : g_openHolds) hold->m_saved.*m_field = value;
  return *this;
}

MenuFlagSet MenuEnableState::Save() const {
  MenuFlagSet s;
  for (const MenuFlag* flag : m_flags) s.*(flag->m_field) = flag->load();
  return s;
}

void MenuEnableState::Restore(const MenuFlagSet& s) {
  // Writes m_value directly: the assignment operator would change the copies of other open holds
  // and lock g_holdsMutex again, which a hold calling this already has.
  for (MenuFlag* flag : m_flags) flag->m_value = s.*(flag->m_field);
}

void MenuEnableState::ClearAll() {
  Restore(MenuFlagSet{});
}

MenuFlag* MenuEnableState::FlagOf(win::UINT commandId) {
  for (std::size_t i = 0; i < std::size(kMenuCommandIds); ++i) {
    // The position of the id picks the flag, so both arrays must keep one order:
    // ID_TRAY_SCAN_CHANNELS at index 4 gives ScanEnabled.
    if (kMenuCommandIds[i] == commandId) return m_flags[i];
  }
  return nullptr;
}

CMenuHold::CMenuHold() {
  std::lock_guard lock(g_holdsMutex);
  m_saved = TheMenuEnableState().Save();
  TheMenuEnableState().ClearAll();
  g_openHolds.push_back(this);
}

CMenuHold::~CMenuHold() {
  Restore();
}

void CMenuHold::Restore() {
  std::lock_guard lock(g_holdsMutex);
  // The destructor comes here again after an early Restore(); the hold has then left the list, and
  // its old copy must not overwrite newer flags.
  if (m_restored) return;
  m_restored = true;
  g_openHolds.erase(std::find(g_openHolds.begin(), g_openHolds.end(), this));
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
  // Graying is unconditional; with enabled true and no permission the flag keeps its present
  // value.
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
