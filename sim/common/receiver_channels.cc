/*
 * Derives a registration's queue name from its process id and serial, and sets up the queue either
 * from those two numbers or from a finished name.
 */
#include "sim/common/receiver_channels.h"

#include "shared/ipc/event_notification.h"

namespace lvsim {

std::string NotificationQueueName(win::DWORD process_id, win::DWORD serial) {
  // Process 12 with serial 3 gives the base LvoxRcvr\12\3.
  std::string base = "LvoxRcvr\\" + std::to_string(process_id) + "\\" + std::to_string(serial);
  CPLEventNotification notification(base.c_str());
  return notification.GetQueueName();
}

CNotificationQueue::CNotificationQueue(win::DWORD process_id, win::DWORD serial)
    : CIPCCircularFifo(kQueueCapacity, sizeof(NotificationElement),
                       NotificationQueueName(process_id, serial).c_str(), kLockTimeoutMs) {}

CNotificationQueue::CNotificationQueue(const std::string& name)
    : CIPCCircularFifo(name.c_str(), kLockTimeoutMs) {}

}  // namespace lvsim
