/*
 * Delivers a notification to each live registration by walking a shared table under its lock and
 * putting the element into that registration's own queue. Queues and process handles are opened
 * when a record is first met and then cached in subscribers_, which mutex_ guards because several
 * engine threads send. The table decides who is subscribed: after a walk, cached entries that it
 * did not confirm are closed and erased.
 */
#include "sim/receiver/notification_sender.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/kernel_objects.h"
#include "platform/process/process.h"
#include "shared/ipc/shared_mem_object.h"

namespace lvsim {

std::unique_ptr<CXSharedMemObject> OpenSubscriberTable() {
  unsigned long status = 0;
  auto table =
      std::make_unique<CXSharedMemObject>(kSubscriberTableName, kLockTimeoutMs, kSubscriberItemType,
                                          kSubscriberSlots, sizeof(SubscriberRecord), &status);
  if (status == SMO_NO_ERROR) return table;
  if (status != SMO_ALREADY_EXISTS) return nullptr;
  // The table exists already, so it is opened as it is; a different item size is refused because
  // its records would not fit SubscriberRecord.
  table = std::make_unique<CXSharedMemObject>(kSubscriberTableName, kLockTimeoutMs, &status);
  if (status != SMO_NO_ERROR || table->GetItemSize() != sizeof(SubscriberRecord)) return nullptr;
  return table;
}

CNotificationSender::CNotificationSender() : board_(OpenSubscriberTable()) {}

CNotificationSender::~CNotificationSender() {
  for (Subscriber& subscriber : subscribers_) Close(subscriber);
}

void CNotificationSender::Close(Subscriber& subscriber) {
  subscriber.queue.reset();
  if (subscriber.process != nullptr) win::CloseHandle(subscriber.process);
  subscriber.process = nullptr;
}

CNotificationSender::Subscriber* CNotificationSender::Find(const SubscriberRecord& record) {
  for (Subscriber& subscriber : subscribers_) {
    // Both fields must match, so two registrations of one process keep separate queues. The cached
    // open handle also keeps Windows from giving the process id to another process.
    if (subscriber.record.process_id == record.process_id &&
        subscriber.record.serial == record.serial) {
      if (win::WaitForSingleObject(subscriber.process, 0) == win::WAIT_OBJECT_0) return nullptr;
      return &subscriber;
    }
  }
  Subscriber added;
  added.record = record;
  added.process = win::OpenProcess(win::SYNCHRONIZE, win::FALSE, record.process_id);
  if (added.process == nullptr) return nullptr;
  if (win::WaitForSingleObject(added.process, 0) == win::WAIT_OBJECT_0) {
    Close(added);
    return nullptr;
  }
  try {
    added.queue = std::make_unique<CNotificationQueue>(
        NotificationQueueName(record.process_id, record.serial));
  } catch (unsigned long) {
    Close(added);
    return nullptr;
  }
  subscribers_.push_back(std::move(added));
  return &subscribers_.back();
}

void CNotificationSender::Send(std::uint32_t code, const void* data, std::uint32_t size) {
  NotificationElement element{};
  element.code = code;
  element.data_size = std::min<std::uint32_t>(size, sizeof element.data);
  if (data != nullptr) std::memcpy(element.data, data, element.data_size);

  std::lock_guard lock(mutex_);
  if (board_ == nullptr || !board_->Lock()) return;
  for (Subscriber& subscriber : subscribers_) subscriber.seen = false;
  // Registrations are few and the table has many slots: the look ends with the last one in use.
  const unsigned long slots = board_->GetMaxItems();
  // With records at positions 0, 2 and 5, in_use falls from 3 to 0 at position 5 and the remaining
  // slots are not read.
  unsigned long in_use = board_->GetNumberOfItems();
  for (unsigned long position = 0; position < slots && in_use > 0; ++position) {
    SubscriberRecord record{};
    if (!board_->GetItemAt(position, &record)) continue;
    --in_use;
    Subscriber* subscriber = Find(record);
    if (subscriber == nullptr) {
      // A registration whose process ended without unregistering.
      board_->RemoveItemAt(position);
      continue;
    }
    subscriber->seen = true;
    subscriber->queue->Put(&element, 1);
  }
  board_->Unlock();
  // The cached entry of an ended process was not marked as seen, so it is released here too. Close
  // leaves the null process that erase_if looks for.
  for (Subscriber& subscriber : subscribers_) {
    if (!subscriber.seen) Close(subscriber);
  }
  std::erase_if(subscribers_, [](const Subscriber& s) { return s.process == nullptr; });
}

}  // namespace lvsim
