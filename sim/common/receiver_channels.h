// What the receiver stand-in and its client library share: the names of the objects between them
// and the records those objects carry.
#pragma once

#include <string>

#include "platform/win_types.h"
#include "shared/ipc/ipc_circular_fifo.h"

namespace lvsim {

// Lock time-out of every shared object between the two sides. A holder that died leaves a FIFO's
// semaphore taken for good, so nobody waits for it without limit.
constexpr win::DWORD kLockTimeoutMs = 2000;

// The registrations: one record per live registration, in an item table.
inline constexpr const char* kSubscriberTableName = "LvoxRcvr_Subscribers";
constexpr unsigned long kSubscriberItemType = 0x4c565253;
constexpr unsigned long kSubscriberSlots = 64;

struct SubscriberRecord {
  win::DWORD process_id;
  win::DWORD serial;     // unique within the process
  win::DWORD client_id;  // what the client gave DRRegister
  win::DWORD reserved;   // 0
};
static_assert(sizeof(SubscriberRecord) == 16);

// One notification as it travels through a registration's queue.
struct NotificationElement {
  win::DWORD code;
  win::DWORD data_size;  // bytes of data used, at most 8
  win::BYTE data[8];
};
static_assert(sizeof(NotificationElement) == 16);
constexpr unsigned long kQueueCapacity = 256;

// The queue of one registration: "PLEVENTFIFO_LvoxRcvr_<pid>_<serial>".
std::string NotificationQueueName(win::DWORD process_id, win::DWORD serial);

// A registration's queue, with the data event the library's thread waits on.
class CNotificationQueue final : public CIPCCircularFifo {
 public:
  // Creates the queue (the library's side).
  CNotificationQueue(win::DWORD process_id, win::DWORD serial);
  // Opens an existing queue (the receiver's side); throws FIFO_ZERO_SIZE when there is none.
  explicit CNotificationQueue(const std::string& name);
  win::HANDLE DataEvent() const { return m_hDataEvent; }
};

// The reception counters, in the family's status channels.
inline constexpr const char* kGlobalStatusName = "LvoxRcvr_GlobalStatus";
constexpr unsigned long kFileFlowNumber = 0;  // first count: files received, second: files lost
constexpr unsigned long kStreamFlowNumber =
    1;                                      // unit count: stream units of kScaledUnitWeight bytes
constexpr double kBitErrorRateScale = 1e9;  // the reported value is the rate in parts per 10^9

// The receiver's own state: service status record of this service.
constexpr unsigned long kReceiverServiceId = 1;
// first value: process id; second value: minimum free disk space (MiB); counter 1: 1 while a scan
// runs; counter 2: disk level (DiskLevel of sim/receiver).
inline constexpr const char* kReceiverServiceText = "LvoxRcvr";

// Server codes of the receiver manager.
constexpr win::LONG kServerOk = 0x6000567c;
constexpr win::LONG kServerRefused = 0x60005680;
constexpr win::LONG kServerBusy = 0x60005681;

}  // namespace lvsim
