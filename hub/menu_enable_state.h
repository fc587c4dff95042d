// Which commands of the tray popup menu may be chosen now: one atomic flag per command, all false
// at program start, so the whole menu stays grayed until the first start attempt has ended.
//
// The flags are written from the user-interface thread, the notification callback and the scan's
// blinking thread; each is read and written whole, and no lock spans several of them, so a reader
// may see a value one change behind until the next popup.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/win_types.h"
#include "resources/resource.h"

// A copy of the ten flags, as a menu hold keeps it.
struct MenuFlagSet {
  bool StartEnabled = false;
  bool StopEnabled = false;
  bool SettingsEnabled = false;
  bool UpgradeEnabled = false;
  bool ScanEnabled = false;
  bool StatisticsEnabled = false;
  bool QualityMeterEnabled = false;
  bool SignalSourceEnabled = false;
  bool SelectBroadcasterEnabled = false;
  bool AboutEnabled = false;

  friend bool operator==(const MenuFlagSet&, const MenuFlagSet&) = default;
};

// One flag. Assigning it is a change of what the receiver's state allows (the start's and stop's
// sets, a scan, a dialog that opens or gives its flags back): the menu holds open at that moment
// take the new value as the one to give back, so that a hold that such a change overlaps ends with
// the flags of the state as it is then, not with those it saved before.
class MenuFlag {
 public:
  explicit MenuFlag(bool MenuFlagSet::*field) : m_field(field) {}
  MenuFlag(const MenuFlag&) = delete;
  MenuFlag& operator=(const MenuFlag&) = delete;

  MenuFlag& operator=(bool value);
  operator bool() const { return m_value.load(); }
  bool load() const { return m_value.load(); }

 private:
  friend struct MenuEnableState;
  std::atomic<bool> m_value{false};
  bool MenuFlagSet::*const m_field;
};

struct MenuEnableState {
  MenuFlag StartEnabled{&MenuFlagSet::StartEnabled};
  MenuFlag StopEnabled{&MenuFlagSet::StopEnabled};
  MenuFlag SettingsEnabled{&MenuFlagSet::SettingsEnabled};
  MenuFlag UpgradeEnabled{&MenuFlagSet::UpgradeEnabled};
  MenuFlag ScanEnabled{&MenuFlagSet::ScanEnabled};
  MenuFlag StatisticsEnabled{&MenuFlagSet::StatisticsEnabled};
  MenuFlag QualityMeterEnabled{&MenuFlagSet::QualityMeterEnabled};
  MenuFlag SignalSourceEnabled{&MenuFlagSet::SignalSourceEnabled};
  MenuFlag SelectBroadcasterEnabled{&MenuFlagSet::SelectBroadcasterEnabled};
  MenuFlag AboutEnabled{&MenuFlagSet::AboutEnabled};

  // The ten as a copy, and written back from one. Unlike assignments, these are a hold's own:
  // another hold's flags to give back stay as they are.
  MenuFlagSet Save() const;
  void Restore(const MenuFlagSet& saved);
  void ClearAll();
  // The flag of menu command `commandId`, or null for an id that is not one of the ten.
  MenuFlag* FlagOf(win::UINT commandId);

 private:
  // The ten in menu order.
  MenuFlag* const m_flags[10] = {&StartEnabled,        &StopEnabled,         &SettingsEnabled,
                                 &UpgradeEnabled,      &ScanEnabled,         &StatisticsEnabled,
                                 &QualityMeterEnabled, &SignalSourceEnabled, &SelectBroadcasterEnabled,
                                 &AboutEnabled};
};

// The one set of the program.
MenuEnableState& TheMenuEnableState();

// Whether the transport library permits a signal-source change; limits SignalSourceEnabled.
extern std::atomic<bool> SignalSourceAllowed;

// The two fixed sets the receiver's start and stop write as a whole. Neither touches
// UpgradeEnabled; the running set enables Signal Source only where SignalSourceAllowed, else leaves
// it as it is.
void RunningMenuSet();
void StoppedMenuSet();

// The six commands a displayed scan or the open Settings dialog grays (false) and gives back as it
// ends (true: Signal Source only where SignalSourceAllowed): Stop, Settings, Scan Channels, Signal
// Source, Select Broadcaster and About.
void SetDialogCommandFlags(bool enabled);

// The ten command ids, in menu order.
extern const win::UINT kMenuCommandIds[10];

// A menu hold: keeps every item grayed while a question or dialog is open, then gives back exactly
// what was enabled before, or for a flag that the receiver's state changed meanwhile, what that
// change made it. Restore() gives the flags back early; the destructor does it otherwise. Holds may
// be open on several threads at once.
class CMenuHold {
 public:
  friend class MenuFlag;
  CMenuHold();
  ~CMenuHold();
  CMenuHold(const CMenuHold&) = delete;
  CMenuHold& operator=(const CMenuHold&) = delete;
  void Restore();

 private:
  MenuFlagSet m_saved;
  bool m_restored = false;
};
