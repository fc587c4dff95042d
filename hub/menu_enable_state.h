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

struct MenuEnableState {
  std::atomic<bool> StartEnabled{false};
  std::atomic<bool> StopEnabled{false};
  std::atomic<bool> SettingsEnabled{false};
  std::atomic<bool> UpgradeEnabled{false};
  std::atomic<bool> ScanEnabled{false};
  std::atomic<bool> StatisticsEnabled{false};
  std::atomic<bool> QualityMeterEnabled{false};
  std::atomic<bool> SignalSourceEnabled{false};
  std::atomic<bool> SelectBroadcasterEnabled{false};
  std::atomic<bool> AboutEnabled{false};

  MenuFlagSet Save() const;
  void Restore(const MenuFlagSet& saved);
  void ClearAll();
  // The flag of menu command `commandId`, or null for an id that is not one of the ten.
  std::atomic<bool>* FlagOf(win::UINT commandId);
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
// what was enabled before. Restore() gives the flags back early; the destructor does it otherwise.
class CMenuHold {
 public:
  CMenuHold();
  ~CMenuHold();
  CMenuHold(const CMenuHold&) = delete;
  CMenuHold& operator=(const CMenuHold&) = delete;
  void Restore();

 private:
  MenuFlagSet m_saved;
  bool m_restored = false;
};
