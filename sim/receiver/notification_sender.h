// Sends each notification to every live registration: the registrations are the records of the
// subscriber table, each with its own queue.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win_types.h"
#include "sim/common/receiver_channels.h"

class CXSharedMemObject;

namespace lvsim {

class CNotificationSender {
 public:
  CNotificationSender();
  ~CNotificationSender();
  CNotificationSender(const CNotificationSender&) = delete;
  CNotificationSender& operator=(const CNotificationSender&) = delete;

  // False when the subscriber table could not be created or opened.
  bool Ready() const { return board_ != nullptr; }

  // At most 8 bytes of data. Registrations whose process has ended are dropped on the way.
  void Send(std::uint32_t code, const void* data = nullptr, std::uint32_t size = 0);

 private:
  struct Subscriber {
    SubscriberRecord record{};
    std::unique_ptr<CNotificationQueue> queue;
    win::HANDLE process = nullptr;
    bool seen = false;
  };
  // The cached subscriber of `record`, opened now when new; null when its queue or process is gone.
  Subscriber* Find(const SubscriberRecord& record);
  static void Close(Subscriber& subscriber);

  std::mutex mutex_;
  std::unique_ptr<CXSharedMemObject> board_;
  std::vector<Subscriber> subscribers_;
};

// Creates the subscriber table, or opens it when it exists. Null when neither works.
std::unique_ptr<CXSharedMemObject> OpenSubscriberTable();

}  // namespace lvsim
