#include "receiver/receiver_notifications.h"

std::atomic<LVOX_HANDLE> NotificationHandle{nullptr};
std::atomic<bool> ScanInProgress{false};

// Not built yet: the controller never registers.
win::BOOL RegisterNotifications() {
  return win::FALSE;
}
std::int32_t UnregisterNotifications() {
  NotificationHandle = nullptr;
  return 0;
}
std::uint32_t OnReceiverNotification(std::uint32_t, void*) {
  return 1;
}
void ReportScanResult(std::uint32_t) {}
