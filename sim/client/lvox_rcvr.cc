// The client library: one registration per handle, each with its own queue and notification
// thread; the counters are read from the receiver's status channels on every call. A registration
// keeps the global status of the receiver it was made with open, as opening it costs far more
// than a read, and lets go of it the moment that receiver ends: a receiver started after it would
// otherwise open the one kept and count on from the totals of the one before. Past that end, each
// read opens the channels of whichever receiver runs then.
#include "receiver/library/lvox_rcvr.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/kernel/kernel_objects.h"
#include "platform/process/process.h"
#include "shared/ipc/global_status.h"
#include "shared/ipc/service_status.h"
#include "shared/ipc/shared_mem_object.h"
#include "sim/common/receiver_channels.h"

namespace {

using lvsim::CNotificationQueue;
using lvsim::NotificationElement;
using lvsim::SubscriberRecord;

// The process of the running receiver, opened to be waited for; null when none runs.
win::HANDLE OpenRunningReceiver() {
  unsigned long status = 0;
  CPLServiceStatus service(lvsim::kReceiverServiceId, &status, 0, lvsim::kLockTimeoutMs);
  long process_id = 0;
  if (status != SERVICE_STATUS_NO_ERROR || !service.GetFirstValue(&process_id)) return nullptr;
  win::HANDLE process =
      win::OpenProcess(win::SYNCHRONIZE, win::FALSE, static_cast<win::DWORD>(process_id));
  if (process == nullptr || win::WaitForSingleObject(process, 0) == win::WAIT_TIMEOUT) {
    return process;
  }
  win::CloseHandle(process);
  return nullptr;
}

bool ReceiverRunning() {
  win::HANDLE process = OpenRunningReceiver();
  if (process == nullptr) return false;
  win::CloseHandle(process);
  return true;
}

class CRegistration {
 public:
  // Takes over `receiver`, the process of the receiver that runs as it is made.
  CRegistration(win::DWORD serial, win::DWORD client_id, win::HANDLE receiver)
      : receiver_(receiver) {
    record_.process_id = win::GetCurrentProcessId();
    record_.serial = serial;
    record_.client_id = client_id;
  }

  ~CRegistration() {
    Stop();
    if (board_ != nullptr && listed_) board_->RemoveItem(&record_);
    if (stop_ != nullptr) win::CloseHandle(stop_);
    if (receiver_ != nullptr) win::CloseHandle(receiver_);
  }

  // False when the queue, the subscriber table or the thread cannot be had.
  bool Open() {
    try {
      queue_ = std::make_unique<CNotificationQueue>(record_.process_id, record_.serial);
    } catch (unsigned long) {
      return false;
    }
    stop_ = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
    if (stop_ == nullptr) return false;
    unsigned long status = 0;
    board_ = std::make_unique<CXSharedMemObject>(lvsim::kSubscriberTableName, lvsim::kLockTimeoutMs,
                                                 &status);
    if (status != SMO_NO_ERROR || board_->GetItemSize() != sizeof(SubscriberRecord)) return false;
    unsigned long position = 0;
    listed_ = board_->AddItem(&record_, &position) != 0;
    if (!listed_) return false;
    KeepGlobalStatus();
    thread_ = std::thread([this] {
      Run();
      // Held here only when a callback dropped its own registration: let go of it last.
      std::shared_ptr<CRegistration> last = std::move(self_);
    });
    return true;
  }

  void SetCallback(LVOX_NOTIFY_CALLBACK callback) { callback_ = callback; }

  // Called from its own callback: the thread ends when the callback returns and may not destroy
  // what it still runs on, so the thread itself lets go of the registration once Run has returned.
  void ReleaseFromOwnThread(std::shared_ptr<CRegistration> self) {
    Stop();
    self_ = std::move(self);
  }

  bool OnOwnThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Reads through the kept global status; nullopt when none is kept, or its receiver has ended.
  template <class Read>
  std::optional<bool> ReadKeptGlobalStatus(Read read) {
    std::lock_guard lock(kept_mutex_);
    if (kept_global_ == nullptr) return std::nullopt;
    if (win::WaitForSingleObject(receiver_, 0) != win::WAIT_TIMEOUT) {
      kept_global_.reset();
      return std::nullopt;
    }
    return read(*kept_global_);
  }

  void Stop() {
    if (stop_ != nullptr) win::SetEvent(stop_);
    if (thread_.joinable()) {
      if (OnOwnThread()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
  }

 private:
  // Keeps the global status of the receiver it was made with; without it every read opens its own.
  void KeepGlobalStatus() {
    unsigned long status = 0;
    auto global = std::make_unique<CPLGlobalStatus>(&status, 0, lvsim::kGlobalStatusName,
                                                    lvsim::kLockTimeoutMs);
    if (status == GLOBAL_STATUS_NO_ERROR) kept_global_ = std::move(global);
  }

  void Run() {
    // The receiver's end is watched until it has come, to let go of its global status then.
    win::HANDLE handles[3] = {stop_, queue_->DataEvent(), receiver_};
    win::DWORD watched = 3;
    NotificationElement elements[16];
    for (;;) {
      win::DWORD woke = win::WaitForMultipleObjects(watched, handles, win::FALSE, win::INFINITE);
      if (woke == win::WAIT_OBJECT_0 + 2) {
        std::lock_guard lock(kept_mutex_);
        kept_global_.reset();
        watched = 2;
        continue;
      }
      if (woke != win::WAIT_OBJECT_0 + 1) return;
      unsigned long taken = 0;
      queue_->Get(elements, std::size(elements), &taken);
      if (taken == 0) {
        // A Put signals after it has let go of the queue, so a Get in between may already have
        // taken what it brought: an empty queue is a wake-up with nothing left to deliver.
        if (queue_->GetErrorText(nullptr, 0) == FIFO_EMPTY) continue;
        // The queue's lock is held by a sender that died: look again later rather than spin.
        if (win::WaitForSingleObject(stop_, 100) != win::WAIT_TIMEOUT) return;
        continue;
      }
      for (unsigned long i = 0; i < taken; ++i) {
        LVOX_NOTIFY_CALLBACK callback = callback_.load();
        if (callback == nullptr) continue;
        if (win::WaitForSingleObject(stop_, 0) != win::WAIT_TIMEOUT) return;
        NotificationElement& element = elements[i];
        callback(element.code, element.data_size != 0 ? element.data : nullptr);
      }
    }
  }

  SubscriberRecord record_{};
  std::unique_ptr<CNotificationQueue> queue_;
  std::unique_ptr<CXSharedMemObject> board_;
  bool listed_ = false;
  win::HANDLE stop_ = nullptr;
  std::atomic<LVOX_NOTIFY_CALLBACK> callback_{nullptr};
  std::thread thread_;
  std::shared_ptr<CRegistration> self_;
  // The receiver this registration was made with, and its global status while it runs.
  win::HANDLE receiver_;
  std::mutex kept_mutex_;
  std::unique_ptr<CPLGlobalStatus> kept_global_;
};

// The live registrations of this process, by handle value. Handle values are serial numbers that
// are never given out twice, so a stale handle cannot pass for a newer registration.
struct RegistrationTable {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<CRegistration>> live;
  win::DWORD next_serial = 1;
};

RegistrationTable& Registrations() {
  static RegistrationTable* table = new RegistrationTable;
  return *table;
}

constexpr std::uintptr_t kHandleBase = 0x4c560000;

std::shared_ptr<CRegistration> Find(LVOX_HANDLE handle) {
  RegistrationTable& table = Registrations();
  std::lock_guard lock(table.mutex);
  auto it = table.live.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == table.live.end() ? nullptr : it->second;
}

void SetStatus(uint32_t* status, uint32_t value) {
  if (status != nullptr) *status = value;
}

// Reads one figure from the global status of the running receiver, opened for this read alone.
template <class Read>
int32_t ReadGlobalStatusOnce(Read read) {
  if (!ReceiverRunning()) return 0;
  unsigned long status = 0;
  CPLGlobalStatus global(&status, 0, lvsim::kGlobalStatusName, lvsim::kLockTimeoutMs);
  if (status != GLOBAL_STATUS_NO_ERROR) return 0;
  return read(global) ? 1 : 0;
}

// Reads one figure from the running receiver's global status: through the registration's own
// channel while the receiver it was made with runs, else opened for this read.
template <class Read>
int32_t ReadGlobalStatus(LVOX_HANDLE handle, Read read) {
  std::shared_ptr<CRegistration> registration = Find(handle);
  if (registration == nullptr) return 0;
  if (std::optional<bool> kept = registration->ReadKeptGlobalStatus(read)) return *kept ? 1 : 0;
  return ReadGlobalStatusOnce(read);
}

}  // namespace

extern "C" {

LVOX_HANDLE DRRegister(uint32_t client_id, uint32_t* status) {
  win::HANDLE receiver = OpenRunningReceiver();
  if (receiver == nullptr) {
    SetStatus(status, LVOX_STATUS_RECEIVER_NOT_RUNNING);
    return nullptr;
  }
  RegistrationTable& table = Registrations();
  win::DWORD serial = 0;
  {
    std::lock_guard lock(table.mutex);
    serial = table.next_serial++;
  }
  auto registration = std::make_shared<CRegistration>(serial, client_id, receiver);
  if (!registration->Open()) {
    SetStatus(status, LVOX_STATUS_OUT_OF_RESOURCES);
    return nullptr;
  }
  const std::uintptr_t value = kHandleBase + serial;
  {
    std::lock_guard lock(table.mutex);
    table.live.emplace(value, registration);
  }
  SetStatus(status, LVOX_STATUS_OK);
  return reinterpret_cast<LVOX_HANDLE>(value);
}

int32_t DRGlobalNotification(LVOX_HANDLE handle, uint32_t flags, LVOX_NOTIFY_CALLBACK callback) {
  std::shared_ptr<CRegistration> registration = Find(handle);
  if (registration == nullptr) return 0;
  registration->SetCallback(flags != 0 ? callback : nullptr);
  return 1;
}

int32_t DRUnregister(LVOX_HANDLE handle, uint32_t* status) {
  std::shared_ptr<CRegistration> registration;
  {
    RegistrationTable& table = Registrations();
    std::lock_guard lock(table.mutex);
    auto it = table.live.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it != table.live.end()) {
      registration = std::move(it->second);
      table.live.erase(it);
    }
  }
  if (registration == nullptr) {
    SetStatus(status, LVOX_STATUS_INVALID_HANDLE);
    return 0;
  }
  if (registration->OnOwnThread()) {
    registration->ReleaseFromOwnThread(registration);
  } else {
    registration.reset();  // joins the thread and removes the record
  }
  SetStatus(status, LVOX_STATUS_OK);
  return 1;
}

int32_t DRGlobalStatusGetNoStreamByteRcvd(LVOX_HANDLE handle, uint32_t* count) {
  if (count == nullptr) return 0;
  return ReadGlobalStatus(handle, [&](CPLGlobalStatus& global) {
    double total = 0;
    if (!global.GetScaledTotal(&total)) return false;
    *count = static_cast<uint32_t>(std::fmod(total, 4294967296.0));
    return true;
  });
}

int32_t DRGlobalStatusGetNoFileLost(LVOX_HANDLE handle, uint32_t* count) {
  if (count == nullptr) return 0;
  return ReadGlobalStatus(handle, [&](CPLGlobalStatus& global) {
    long total = 0;
    if (!global.GetSecondTotal(&total)) return false;
    *count = static_cast<uint32_t>(total);
    return true;
  });
}

int32_t DRGlobalStatusGetNoFileRcvd(LVOX_HANDLE handle, uint32_t* count) {
  if (count == nullptr) return 0;
  return ReadGlobalStatus(handle, [&](CPLGlobalStatus& global) {
    long total = 0;
    if (!global.GetFirstTotal(&total)) return false;
    *count = static_cast<uint32_t>(total);
    return true;
  });
}

int32_t DRGlobalStatusGetBER(LVOX_HANDLE handle, float* ber) {
  if (ber == nullptr) return 0;
  return ReadGlobalStatus(handle, [&](CPLGlobalStatus& global) {
    long value = 0;
    if (!global.GetCurrentValue(&value)) return false;
    *ber = static_cast<float>(static_cast<uint32_t>(value) / lvsim::kBitErrorRateScale);
    return true;
  });
}

int32_t DRGetMinFreeDiskSpace(LVOX_HANDLE handle, uint32_t* megabytes) {
  if (megabytes == nullptr || Find(handle) == nullptr || !ReceiverRunning()) return 0;
  unsigned long status = 0;
  CPLServiceStatus service(lvsim::kReceiverServiceId, &status, 0, lvsim::kLockTimeoutMs);
  long value = 0;
  if (status != SERVICE_STATUS_NO_ERROR || !service.GetSecondValue(&value)) return 0;
  *megabytes = static_cast<uint32_t>(value);
  return 1;
}

int32_t ValidateHDR(LVOX_HANDLE handle) {
  return Find(handle) != nullptr ? 1 : 0;
}

}  // extern "C"
