/*
 * Publishes one service's status as a single record in a shared table, which the constructor
 * creates or opens and the destructor gives up. Public calls narrow down to Modify or Inspect,
 * which run a small function on a private copy of the record while the table's lock is held;
 * Modify then writes the whole copy back. A failure comes back as one of the channel's own codes,
 * is stored as the last error and makes the call return 0.
 */
#include "shared/ipc/service_status.h"

#include <cstdio>
#include <cstring>

#include "shared/ipc/record_access.h"
#include "shared/ipc/shared_mem_object.h"
#include "shared/ipc/status_text.h"

using plshared_detail::RecordAccess;

namespace {

// The order follows the SERVICE_STATUS codes, which run upwards without gaps from
// SERVICE_STATUS_NO_ERROR; a new code needs its text at the same distance from the start.
const char* const kServiceStatusTexts[] = {
    "CPLServiceStatus: No error",
    "CPLServiceStatus: Could not create the IPC object",
    "CPLServiceStatus: Could not connect to the IPC object",
    "CPLServiceStatus: Timeout while accessing the SERVICE status with the IPC object",
    "CPLServiceStatus: Could not communicate with the IPC object",
    "CPLServiceStatus: Not the expected version of SServiceStatus structure",
};

constexpr plshared_detail::ChannelCodes kCodes{SERVICE_STATUS_TIMEOUT,
                                               SERVICE_STATUS_COMMUNICATE_FAILED};
constexpr unsigned long kServiceItemType = 1;

}  // namespace

void CPLServiceStatus::TableName(unsigned long service_id, char (&name)[64]) {
  // The format is %lu followed by a literal l, so service 7 gives PELLORY_STATUS_FOR_SVCUID=7l.
  // Creator and openers meet only on this exact spelling. Even a 20-digit identifier needs just 48
  // bytes with the terminator.
  std::snprintf(name, sizeof name, "PELLORY_STATUS_FOR_SVCUID=%lul", service_id);
}

CPLServiceStatus::CPLServiceStatus(unsigned long service_id, unsigned long* status, int create,
                                   unsigned long timeout)
    : m_pTable(nullptr) {
  char name[64];
  TableName(service_id, name);
  // On any outcome but no error m_pTable comes back null; later calls on this object then fail
  // with SERVICE_STATUS_COMMUNICATE_FAILED instead of touching a table.
  const unsigned long outcome = plshared_detail::OpenChannelTable<SServiceStatus>(
      m_pTable, name, timeout, kServiceItemType, create != 0,
      {SERVICE_STATUS_NO_ERROR, SERVICE_STATUS_CREATE_FAILED, SERVICE_STATUS_CONNECT_FAILED,
       SERVICE_STATUS_COMMUNICATE_FAILED, SERVICE_STATUS_WRONG_VERSION,
       /*open_when_exists=*/false, SERVICE_STATUS_CREATE_FAILED});
  if (outcome != SERVICE_STATUS_NO_ERROR) SetError(outcome);
  if (status != nullptr) *status = outcome;
}

CPLServiceStatus::~CPLServiceStatus() {
  delete m_pTable;
}

int CPLServiceStatus::SetError(unsigned long code) {
  return SetLastError(code, SERVICE_STATUS_NO_ERROR, kServiceStatusTexts);
}

template <class Change>
int CPLServiceStatus::Modify(Change change) {
  // The lock spans the read, the change and the write, so two processes that alter different
  // fields at once do not undo each other's work.
  const unsigned long failure = plshared_detail::AccessRecord<SServiceStatus>(
      m_pTable, RecordAccess::kReadWrite, kCodes, change);
  if (failure == 0) return 1;
  SetError(failure);
  return 0;
}

template <class Read>
int CPLServiceStatus::Inspect(Read read) {
  // The function runs only after the record was read, so on failure the caller's output keeps its
  // old contents.
  const unsigned long failure =
      plshared_detail::AccessRecord<SServiceStatus>(m_pTable, RecordAccess::kRead, kCodes, read);
  if (failure == 0) return 1;
  SetError(failure);
  return 0;
}

int CPLServiceStatus::SetField(win::LONG SServiceStatus::*field, long value) {
  return Modify([&](SServiceStatus& r) { r.*field = static_cast<win::LONG>(value); });
}

int CPLServiceStatus::AddField(win::LONG SServiceStatus::*field, long amount) {
  return Modify([&](SServiceStatus& r) {
    // The sum is formed unsigned because signed overflow is undefined: 2147483647 plus 1 wraps to
    // -2147483648, and adding -1 to 5 gives 4.
    r.*field =
        static_cast<win::LONG>(static_cast<win::DWORD>(r.*field) + static_cast<win::DWORD>(amount));
  });
}

int CPLServiceStatus::GetField(win::LONG SServiceStatus::*field, long* value) {
  // A null location is refused before the table is touched and leaves the last error as it was.
  return value != nullptr && Inspect([&](const SServiceStatus& r) { *value = r.*field; });
}

int CPLServiceStatus::GetStatus(SServiceStatus* record, unsigned short size) {
  // The size is compared before the pointer is looked at, so a caller built with another record
  // layout learns of the mismatch and nothing is copied into its smaller or larger structure.
  if (size != sizeof(SServiceStatus)) {
    SetError(SERVICE_STATUS_WRONG_VERSION);
    return 0;
  }
  return record != nullptr && Inspect([&](const SServiceStatus& r) { *record = r; });
}

int CPLServiceStatus::SetStatus(const SServiceStatus* record) {
  return record != nullptr && Modify([&](SServiceStatus& r) { r = *record; });
}

int CPLServiceStatus::SetText(const char* text) {
  return Modify([&](SServiceStatus& r) { plshared_detail::StoreRecordText(r.m_szText, text); });
}

int CPLServiceStatus::GetText(char* buffer, unsigned short size) {
  // A size of 0 is refused, leaving at least one byte for CopyRecordText to write to.
  return buffer != nullptr && size >= 1 && Inspect([&](const SServiceStatus& r) {
           plshared_detail::CopyRecordText(r.m_szText, buffer, size);
         });
}

int CPLServiceStatus::SetFirstValue(long value) {
  return SetField(&SServiceStatus::m_lFirstValue, value);
}
int CPLServiceStatus::GetFirstValue(long* value) {
  return GetField(&SServiceStatus::m_lFirstValue, value);
}
int CPLServiceStatus::SetSecondValue(long value) {
  return SetField(&SServiceStatus::m_lSecondValue, value);
}
int CPLServiceStatus::GetSecondValue(long* value) {
  return GetField(&SServiceStatus::m_lSecondValue, value);
}
int CPLServiceStatus::SetCounter1(long value) {
  return SetField(&SServiceStatus::m_lCounter1, value);
}
int CPLServiceStatus::SetCounter2(long value) {
  return SetField(&SServiceStatus::m_lCounter2, value);
}
int CPLServiceStatus::SetCounter3(long value) {
  return SetField(&SServiceStatus::m_lCounter3, value);
}
int CPLServiceStatus::SetCounter4(long value) {
  return SetField(&SServiceStatus::m_lCounter4, value);
}
// Returns success, not the new total; a GetCounter1 that follows takes the lock afresh and may
// already include amounts added by others.
int CPLServiceStatus::AddCounter1(long amount) {
  return AddField(&SServiceStatus::m_lCounter1, amount);
}
int CPLServiceStatus::AddCounter2(long amount) {
  return AddField(&SServiceStatus::m_lCounter2, amount);
}
int CPLServiceStatus::AddCounter3(long amount) {
  return AddField(&SServiceStatus::m_lCounter3, amount);
}
int CPLServiceStatus::AddCounter4(long amount) {
  return AddField(&SServiceStatus::m_lCounter4, amount);
}
int CPLServiceStatus::GetCounter1(long* value) {
  return GetField(&SServiceStatus::m_lCounter1, value);
}
int CPLServiceStatus::GetCounter2(long* value) {
  return GetField(&SServiceStatus::m_lCounter2, value);
}
int CPLServiceStatus::GetCounter3(long* value) {
  return GetField(&SServiceStatus::m_lCounter3, value);
}
int CPLServiceStatus::GetCounter4(long* value) {
  return GetField(&SServiceStatus::m_lCounter4, value);
}
