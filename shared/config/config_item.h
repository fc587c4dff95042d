// The configuration items of the product: every setting is named by a ConfigItemId and read and
// written only through CPLRegistryAccess::GetItemRegistry and SetItemRegistry. The constants carry
// the items' registry value names.
#pragma once

#include <cstdint>

using ConfigItemId = std::uint32_t;

namespace ConfigItem {

// Below "\PLRE": numbers.
constexpr ConfigItemId PLDebugLogLevel = 0;
constexpr ConfigItemId PLReleaseLogLevel = 1;
constexpr ConfigItemId PLPeriodStats = 2;
constexpr ConfigItemId PLUseAlarmFile = 3;
constexpr ConfigItemId PLSingleLogFile = 4;
constexpr ConfigItemId PLStartupParams = 5;
constexpr ConfigItemId PLMinDiskSpace = 6;
constexpr ConfigItemId PLForceChannelScan = 7;
constexpr ConfigItemId PLDidavaPipMsg = 8;
constexpr ConfigItemId PLProbeDataChannel = 9;
constexpr ConfigItemId PLB8SvcNbr = 10;
constexpr ConfigItemId PLB8DataChannel = 11;
constexpr ConfigItemId PLMaxPeriodProbeTime = 12;
constexpr ConfigItemId PLMaxPeriodProbeBroadcaster = 13;
constexpr ConfigItemId PLSingleAlarmFile = 14;
constexpr ConfigItemId PLEndChannelScan = 15;
constexpr ConfigItemId PLCategoryDebugLevel = 16;

// Below "\PLRE\DCD_0".
constexpr ConfigItemId PLTransportDllName = 25;  // text
constexpr ConfigItemId PLTransportNbPacket = 26;
constexpr ConfigItemId PLEnableRandomizing = 27;
constexpr ConfigItemId PLTemporaryDirName = 28;  // text
constexpr ConfigItemId PLRcvTimeout = 29;

// Below "\PLCLIENT": numbers. Item 50 is read from "NbItemFifo" but written to "PLNbItemFifo", so a
// write does not change what a later read returns. Item 51 is read only.
constexpr ConfigItemId NbItemFifo = 50;
constexpr ConfigItemId PLNbItemFifo = NbItemFifo;
constexpr ConfigItemId DebugLevel = 51;

// Below "\PLM".
constexpr ConfigItemId FullPath = 75;  // text: the receiver's installation directory
constexpr ConfigItemId StopTimeOut = 76;
constexpr ConfigItemId ReinitReceptionTime = 77;  // text
constexpr ConfigItemId DelayBetweenRetry = 78;
constexpr ConfigItemId StartupDelay = 79;

// Below "\PLSYSTRAY": texts.
constexpr ConfigItemId PLUpgradeProgram = 100;
constexpr ConfigItemId PLDisplayAutoScanChannelStatus = 101;
constexpr ConfigItemId PLLaunchOnDoubleClick = 125;

// Below "\PLLAUNCHER", read only: Launcher + n reads the text value "Launcher<n>", n in unsigned
// decimal without leading zeros.
constexpr ConfigItemId Launcher = 10000;

}  // namespace ConfigItem
