#include "receiver/library/receiver_library.h"

namespace {

constexpr ReceiverLibrary kLinked = {
    ::DRRegister,
    ::DRGlobalNotification,
    ::DRUnregister,
    ::DRGlobalStatusGetNoStreamByteRcvd,
    ::DRGlobalStatusGetNoFileLost,
    ::DRGlobalStatusGetNoFileRcvd,
    ::DRGlobalStatusGetBER,
    ::DRGetMinFreeDiskSpace,
    ::ValidateHDR,
};

std::atomic<const ReceiverLibrary*> g_library{&kLinked};

}  // namespace

std::atomic<LVOX_HANDLE> NotificationHandle{nullptr};

const ReceiverLibrary& TheReceiverLibrary() {
  return *g_library.load(std::memory_order_acquire);
}

const ReceiverLibrary& LinkedReceiverLibrary() {
  return kLinked;
}

void SetReceiverLibrary(const ReceiverLibrary* library) {
  g_library.store(library != nullptr ? library : &kLinked, std::memory_order_release);
}
