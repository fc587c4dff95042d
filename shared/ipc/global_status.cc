/*
 * Keeps one SGlobalStatus record in a shared table and gives access to its fields. The public
 * methods pass a small callback to Modify or Inspect, which run it through AccessRecord on
 * m_pTable and turn a failure code into a 0 result with a registered error. Additions are made on
 * the shared record within a single access, so several channels can add to the same totals without
 * losing each other's amounts.
 */
#include "shared/ipc/global_status.h"

#include "shared/ipc/record_access.h"
#include "shared/ipc/shared_mem_object.h"
#include "shared/ipc/status_text.h"

using plshared_detail::RecordAccess;

namespace {

// The position of each text equals its code's distance from GLOBAL_STATUS_NO_ERROR: the timeout
// text is at index 3, as 0x600056e3 is 3 above the base.
const char* const kGlobalStatusTexts[] = {
    "CPLGlobalStatus: No error",
    "CPLGlobalStatus: Could not create the IPC object",
    "CPLGlobalStatus: Could not connect to the IPC object",
    "CPLGlobalStatus: Timeout while accessing the global status with the IPC object",
    "CPLGlobalStatus: Could not communicate with the IPC object",
};

constexpr plshared_detail::ChannelCodes kCodes{GLOBAL_STATUS_TIMEOUT,
                                               GLOBAL_STATUS_COMMUNICATE_FAILED};
constexpr unsigned long kGlobalItemType = 0;

}  // namespace

CPLGlobalStatus::CPLGlobalStatus(unsigned long* status, int create, const char* name,
                                 unsigned long timeout)
    : m_pTable(nullptr) {
  const unsigned long outcome = plshared_detail::OpenChannelTable<SGlobalStatus>(
      m_pTable, name, timeout, kGlobalItemType, create != 0,
      {GLOBAL_STATUS_NO_ERROR, GLOBAL_STATUS_CREATE_FAILED, GLOBAL_STATUS_CONNECT_FAILED,
       GLOBAL_STATUS_COMMUNICATE_FAILED, GLOBAL_STATUS_CONNECT_FAILED,
       /*open_when_exists=*/true, GLOBAL_STATUS_CREATE_FAILED});
  if (outcome != GLOBAL_STATUS_NO_ERROR) SetError(outcome);
  if (status != nullptr) *status = outcome;
}

CPLGlobalStatus::~CPLGlobalStatus() {
  delete m_pTable;
}

int CPLGlobalStatus::SetError(unsigned long code) {
  return SetLastError(code, GLOBAL_STATUS_NO_ERROR, kGlobalStatusTexts);
}

// The callback gets the record by reference and edits its one field in place, so the other fields
// keep what other channels stored there.
template <class Change>
int CPLGlobalStatus::Modify(Change change) {
  const unsigned long failure = plshared_detail::AccessRecord<SGlobalStatus>(
      m_pTable, RecordAccess::kReadWrite, kCodes, change);
  if (failure == 0) return 1;
  SetError(failure);
  return 0;
}

template <class Read>
int CPLGlobalStatus::Inspect(Read read) {
  const unsigned long failure =
      plshared_detail::AccessRecord<SGlobalStatus>(m_pTable, RecordAccess::kRead, kCodes, read);
  if (failure == 0) return 1;
  SetError(failure);
  return 0;
}

int CPLGlobalStatus::SetCurrentValue(long value) {
  return Modify([&](SGlobalStatus& r) { r.m_lCurrentValue = static_cast<win::LONG>(value); });
}
int CPLGlobalStatus::GetCurrentValue(long* value) {
  // The null test short-circuits, so a null pointer gives 0 without touching the table or the last
  // error; the other getters work the same way.
  return value != nullptr && Inspect([&](const SGlobalStatus& r) { *value = r.m_lCurrentValue; });
}
int CPLGlobalStatus::AddFirstTotal(long amount) {
  return Modify([&](SGlobalStatus& r) {
    // Added as unsigned because signed overflow is undefined in C++; an amount of -1 becomes
    // 0xFFFFFFFF, and a total of 5 turns into 4.
    r.m_lFirstTotal = static_cast<win::LONG>(static_cast<win::DWORD>(r.m_lFirstTotal) +
                                             static_cast<win::DWORD>(amount));
  });
}
int CPLGlobalStatus::GetFirstTotal(long* total) {
  return total != nullptr && Inspect([&](const SGlobalStatus& r) { *total = r.m_lFirstTotal; });
}
int CPLGlobalStatus::AddSecondTotal(long amount) {
  return Modify([&](SGlobalStatus& r) {
    r.m_lSecondTotal = static_cast<win::LONG>(static_cast<win::DWORD>(r.m_lSecondTotal) +
                                              static_cast<win::DWORD>(amount));
  });
}
int CPLGlobalStatus::GetSecondTotal(long* total) {
  return total != nullptr && Inspect([&](const SGlobalStatus& r) { *total = r.m_lSecondTotal; });
}
int CPLGlobalStatus::AddScaledTotal(unsigned long amount) {
  return Modify([&](SGlobalStatus& r) {
    // The amount counts as an unsigned 32-bit number, so 806 adds 806.0, and the double can grow
    // past the range at which the LONG totals wrap.
    r.m_dScaledTotal += static_cast<double>(static_cast<win::DWORD>(amount));
  });
}
int CPLGlobalStatus::GetScaledTotal(double* total) {
  return total != nullptr && Inspect([&](const SGlobalStatus& r) { *total = r.m_dScaledTotal; });
}
int CPLGlobalStatus::AddFlowCount(long amount) {
  return Modify([&](SGlobalStatus& r) {
    // A data flow passes 1 when it is constructed and -1 when it is destroyed; the wrapping
    // addition then takes 3 back to 2.
    r.m_lFlowCount = static_cast<win::LONG>(static_cast<win::DWORD>(r.m_lFlowCount) +
                                            static_cast<win::DWORD>(amount));
  });
}
int CPLGlobalStatus::GetFlowCount(long* count) {
  return count != nullptr && Inspect([&](const SGlobalStatus& r) { *count = r.m_lFlowCount; });
}
int CPLGlobalStatus::SetText(const char* text) {
  return Modify([&](SGlobalStatus& r) { plshared_detail::StoreRecordText(r.m_szText, text); });
}
int CPLGlobalStatus::GetText(char* buffer, int size) {
  // The size test has to precede the cast, which would turn a negative size into a huge length.
  return buffer != nullptr && size >= 1 && Inspect([&](const SGlobalStatus& r) {
           plshared_detail::CopyRecordText(r.m_szText, buffer, static_cast<std::size_t>(size));
         });
}
