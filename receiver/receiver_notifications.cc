// The registration with the receiver's client library and its callback. The callback runs on the
// library's notification thread: it reaches the frame only by posting to it, the progress dialog
// only through its thread-safe entry points, and otherwise writes atomic flags and shows boxes of
// its own (which block only the library's thread).
#include "receiver/receiver_notifications.h"

#include <cstring>

#include "hub/controller_state.h"
#include "hub/frame_hub.h"
#include "hub/menu_enable_state.h"
#include "hub/message_catalogue.h"
#include "platform/clock.h"
#include "platform/file/file_api.h"
#include "platform/ui/message_wait.h"
#include "receiver/library/receiver_library.h"
#include "scan/table/broadcaster_table.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"

namespace {

// One full cycle of the scan's icon blinking (two phases of 650 ms), so that the blinking thread
// has seen ScanEnabled before the scan counts as over.
constexpr win::DWORD kBlinkCycleMs = 1300;

// What WM_START_CHANNEL_SCAN asks for when the receiver started a scan by itself.
constexpr win::WPARAM kFollowWithProgress = 1;
constexpr win::WPARAM kFollowWithoutProgress = 2;

// The disk-space warnings: each shows one top-most box and changes nothing else.
struct DiskMessage {
  std::uint32_t code;
  win::UINT textId;
};
constexpr DiskMessage kDiskMessages[] = {
    {NOTIFY_DISK_2MB_LEFT, IDS_DISK_2MB_LEFT},
    {NOTIFY_DISK_1MB_LEFT, IDS_DISK_1MB_LEFT},
    {NOTIFY_DISK_MINIMUM_REACHED, IDS_DISK_MINIMUM_REACHED},
    {NOTIFY_DISK_RESUMED, IDS_DISK_RESUMED},
};

// The verdict of a scan: per way it ended, the message for a new table, a kept table and no
// compatible broadcaster.
struct ScanVerdictGroup {
  std::uint32_t endedBit;
  win::UINT newTable;
  win::UINT previousKept;
  win::UINT noBroadcaster;
};
constexpr ScanVerdictGroup kScanVerdicts[] = {
    {SCAN_RESULT_FINISHED, IDS_SCAN_FINISHED_NEW_TABLE, IDS_SCAN_FINISHED_TABLE_KEPT,
     IDS_SCAN_FINISHED_NO_BROADCASTER},
    {SCAN_RESULT_ABORTED, IDS_SCAN_ABORTED_NEW_TABLE, IDS_SCAN_ABORTED_TABLE_KEPT,
     IDS_SCAN_ABORTED_NO_BROADCASTER},
    {SCAN_RESULT_PREMATURE, IDS_SCAN_PREMATURE_NEW_TABLE, IDS_SCAN_PREMATURE_TABLE_KEPT,
     IDS_SCAN_PREMATURE_NO_BROADCASTER},
};

void PostToFrame(win::UINT message, win::WPARAM wParam = 0, win::LPARAM lParam = 0) {
  if (CFrameHub* hub = FrameHub()) hub->PostToFrame(message, wParam, lParam);
}

void OnScanProgress(const void* data) {
  ScanInProgress = true;
  // Scan Channels still enabled: the receiver started this scan by itself, and the controller has
  // not yet gone into its scanning mode.
  if (TheMenuEnableState().ScanEnabled) {
    win::WPARAM follow = ShowScanProgress ? kFollowWithProgress : kFollowWithoutProgress;
    PostToFrame(WM_START_CHANNEL_SCAN, follow, static_cast<win::LPARAM>(follow));
  }
  if (data == nullptr) return;
  LVOX_SCAN_PROGRESS record;
  std::memcpy(&record, data, sizeof record);
  if (CFrameHub* hub = FrameHub())
    hub->ShowScanProgressReport(record.seconds_left, record.channel, record.last_compatible);
}

// How many broadcasters the table below the installation directory lists now; 0 when there is no
// installation directory or no table. The table is read by its absolute path: the user-interface
// thread switches the process-wide current directory too.
unsigned long BroadcasterCount(CPLRegistryAccess& registry) {
  char fullPath[255] = {};
  if (!registry.GetItemRegistry(ConfigItem::FullPath, 0, sizeof fullPath, fullPath)) return 0;
  fullPath[sizeof fullPath - 1] = '\0';
  if (win::GetFileAttributesA(BroadcasterTablePath(fullPath).c_str()) ==
      win::INVALID_FILE_ATTRIBUTES) {
    return 0;
  }
  unsigned long count = 0;
  FreeBroadcasterTable(ReadBroadcasterTable(&count, fullPath));
  return count;
}

void OnScanFinished(const void* data) {
  std::uint32_t flags = 0;
  if (data != nullptr) std::memcpy(&flags, data, sizeof flags);
  if (ShowScanProgress) {
    if (CFrameHub* hub = FrameHub()) hub->CloseScanProgress();
    ReportScanResult(flags);
  }
  MenuEnableState& menu = TheMenuEnableState();
  menu.StopEnabled = true;
  menu.SettingsEnabled = true;
  // This also ends the icon blinking.
  menu.ScanEnabled = true;
  win::Sleep(kBlinkCycleMs);
  ScanInProgress = false;
  if (SignalSourceAllowed) menu.SignalSourceEnabled = true;
  menu.SelectBroadcasterEnabled = true;
  menu.AboutEnabled = true;
  // A scan that ends with the session asks for no choice: nobody is there to make it, and the
  // dialog would hold the end up.
  if ((flags & SCAN_RESULT_NEW_TABLE_USED) == 0 || NotificationsEnding) return;
  CFrameHub* hub = FrameHub();
  if (hub != nullptr && BroadcasterCount(hub->FrameRegistryAccess()) > 1)
    hub->PostToFrame(WM_SELECT_BROADCASTER);
}

void OnNoCompatibleBroadcaster() {
  CMenuHold hold;
  ShowCatalogueMessage(nullptr, IDS_NO_COMPATIBLE_BROADCASTER);
}

}  // namespace

win::BOOL RegisterNotifications() {
  const ReceiverLibrary& library = TheReceiverLibrary();
  std::uint32_t status = 0;
  LVOX_HANDLE handle = library.DRRegister(kControllerClientId, &status);
  NotificationHandle = handle;
  if (handle == nullptr) {
    ShowCatalogueMessage(nullptr, IDS_REGISTER_FAILED);
    return win::FALSE;
  }
  if (library.DRGlobalNotification(handle, kGlobalNotificationFlags, &OnReceiverNotification) != 0)
    return win::TRUE;
  ShowCatalogueMessage(nullptr, IDS_REGISTER_FAILED);
  UnregisterNotifications();
  return win::FALSE;
}

std::int32_t UnregisterNotifications() {
  LVOX_HANDLE handle = NotificationHandle.exchange(nullptr);
  if (handle == nullptr) return 0;
  // DRUnregister waits for the callback to return, and the callback may be in one of its boxes,
  // which only the user-interface thread can put on the screen: that thread keeps handling its
  // messages meanwhile.
  std::int32_t result = 0;
  platform::ui::RunHandlingMessages([&] {
    std::uint32_t status = 0;
    result = TheReceiverLibrary().DRUnregister(handle, &status);
  });
  return result;
}

std::int32_t UnregisterNotificationsAtEnd() {
  // Set before the boxes close: a callback that goes on once its box is closed already sees it.
  NotificationsEnding = true;
  std::int32_t result;
  {
    const platform::ui::OtherThreadsBoxesUnanswered unanswered;
    result = UnregisterNotifications();
  }
  NotificationsEnding = false;
  return result;
}

std::uint32_t OnReceiverNotification(std::uint32_t code, void* data) {
  switch (code) {
    case NOTIFY_SCAN_PROGRESS:
      OnScanProgress(data);
      break;
    case NOTIFY_SCAN_FINISHED:
      OnScanFinished(data);
      break;
    case NOTIFY_NO_COMPATIBLE_BROADCASTER:
      OnNoCompatibleBroadcaster();
      break;
    default:
      for (const DiskMessage& disk : kDiskMessages) {
        if (disk.code == code) ShowCatalogueMessage(nullptr, disk.textId);
      }
      break;
  }
  return 1;
}

void ReportScanResult(std::uint32_t flags) {
  for (const ScanVerdictGroup& group : kScanVerdicts) {
    if ((flags & group.endedBit) == 0) continue;
    if ((flags & SCAN_RESULT_NEW_TABLE_USED) != 0) ShowCatalogueMessage(nullptr, group.newTable);
    if ((flags & SCAN_RESULT_PREVIOUS_TABLE_KEPT) != 0)
      ShowCatalogueMessage(nullptr, group.previousKept);
    if ((flags & SCAN_RESULT_NO_COMPATIBLE_BROADCASTER) != 0) {
      // The receiver is not usable: it is stopped quietly while the user reads why. The frame
      // shows why: a box here would hold this callback, and with it the stop, which waits for
      // the callback as it gives the notifications up.
      CFrameHub* hub = FrameHub();
      if (hub == nullptr || !hub->PostToFrame(WM_STOP_RECEIVER_QUIET, 0, group.noBroadcaster))
        ShowCatalogueMessage(nullptr, group.noBroadcaster);
    }
  }
}
