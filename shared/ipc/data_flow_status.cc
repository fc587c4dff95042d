/*
 * Publishes one flow's record in a shared table and feeds an optional global status with the
 * differences between successive records. SetStatus writes the record to slot 0 under the table's
 * lock, passes the reported value and, through UpdateGlobalTotals, the counter changes to the
 * global object, and then keeps the record as the baseline for the next call. GetStatus reads the
 * shared slot and leaves that baseline alone. The baseline lives in this object, not in the table,
 * so a second object writing the same flow starts counting from zero again.
 */
#include "shared/ipc/data_flow_status.h"

#include <cstdio>
#include <cstring>

#include "shared/ipc/global_status.h"
#include "shared/ipc/record_access.h"
#include "shared/ipc/shared_mem_object.h"

namespace {

// One text per code, in the numeric order of the DATA_FLOW_STATUS constants; a new code needs its
// text at the matching position.
const char* const kDataFlowStatusTexts[] = {
    "CPLREDataFlowStatus: No error registered.",
    "CPLREDataFlowStatus: Could not create the IPC object.",
    "CPLREDataFlowStatus: Could not connect to the IPC object.",
    "CPLREDataFlowStatus: Timeout while accessing the data flow status with the IPC object.",
    "CPLREDataFlowStatus: Could not communicate with the IPC object.",
    "CPLREDataFlowStatus: Could not communicate with the global status object.",
    "CPLREDataFlowStatus: Incompatible structure version (different size).",
};

constexpr unsigned long kDataFlowItemType = 0;

// Differences of the 32-bit counters, as signed amounts (a counter that went back gives a negative
// amount).
long CounterChange(win::DWORD now, win::DWORD before) {
  // The unsigned subtraction survives a wrapped counter: 2 after 0xFFFFFFFF gives 3, while 5 after
  // 8 gives -3.
  return static_cast<win::LONG>(now - before);
}

}  // namespace

CPLREDataFlowStatus::CPLREDataFlowStatus(unsigned long number, unsigned long timeout, int create,
                                         CPLGlobalStatus* global_status, unsigned long* status)
    : m_pTable(nullptr), m_pGlobalStatus(global_status), m_LastRecord{}, m_bFirstUpdate(1) {
  char name[64];
  std::snprintf(name, sizeof name, "DataFlowStatus_%lu", number);
  const unsigned long outcome = plshared_detail::OpenChannelTable<_SDataFlowControlerStatus>(
      m_pTable, name, timeout, kDataFlowItemType, create != 0,
      {DATA_FLOW_STATUS_NO_ERROR, DATA_FLOW_STATUS_CREATE_FAILED, DATA_FLOW_STATUS_CONNECT_FAILED,
       DATA_FLOW_STATUS_COMMUNICATE_FAILED, DATA_FLOW_STATUS_WRONG_SIZE,
       /*open_when_exists=*/true, DATA_FLOW_STATUS_CONNECT_FAILED});
  if (outcome != DATA_FLOW_STATUS_NO_ERROR) SetError(outcome);
  // Counted even when the table could not be opened, because the destructor lowers the count
  // without looking at the table.
  if (m_pGlobalStatus != nullptr) m_pGlobalStatus->AddFlowCount(1);
  if (status != nullptr) *status = outcome;
}

CPLREDataFlowStatus::~CPLREDataFlowStatus() {
  delete m_pTable;
  if (m_pGlobalStatus != nullptr) m_pGlobalStatus->AddFlowCount(-1);
}

int CPLREDataFlowStatus::SetError(unsigned long code) {
  return SetLastError(code, DATA_FLOW_STATUS_NO_ERROR, kDataFlowStatusTexts);
}

int CPLREDataFlowStatus::SetStatus(const _SDataFlowControlerStatus* record, int size) {
  if (size != static_cast<int>(sizeof(_SDataFlowControlerStatus)) || record == nullptr) {
    SetError(DATA_FLOW_STATUS_WRONG_SIZE);
    return 0;
  }
  int result = 1;
  if (m_pTable == nullptr) {
    SetError(DATA_FLOW_STATUS_COMMUNICATE_FAILED);
  } else if (m_pTable->Lock()) {
    if (!m_pTable->SetItemAt(record, 0)) SetError(DATA_FLOW_STATUS_COMMUNICATE_FAILED);
    m_pTable->Unlock();
  } else {
    SetError(DATA_FLOW_STATUS_TIMEOUT);
  }
  if (m_pGlobalStatus != nullptr &&
      !m_pGlobalStatus->SetCurrentValue(static_cast<win::LONG>(record->m_dwReportedValue))) {
    SetError(DATA_FLOW_STATUS_GLOBAL_FAILED);
    result = 0;
  }
  // Attempted even if the current value failed above; either failure alone makes the result 0.
  if (!UpdateGlobalTotals(*record)) {
    SetError(DATA_FLOW_STATUS_GLOBAL_FAILED);
    result = 0;
  }
  m_bFirstUpdate = 0;
  // Becomes the baseline whatever failed above, so a total that did take its change is not given
  // it again.
  m_LastRecord = *record;
  return result;
}

bool CPLREDataFlowStatus::UpdateGlobalTotals(const _SDataFlowControlerStatus& record) {
  if (m_pGlobalStatus == nullptr) return true;
  // The first update counts from zero.
  const _SDataFlowControlerStatus zero{};
  const _SDataFlowControlerStatus& last = m_bFirstUpdate ? zero : m_LastRecord;
  bool all_done = true;
  // The difference stays right when the products wrap: unit counts 10657487 and 10657488 give
  // 4294967261 and 368, whose 32-bit difference is 403, the weight of one unit.
  if (m_bFirstUpdate || record.m_dwUnitCount != last.m_dwUnitCount) {
    // Products and their difference are 32-bit, as every program of the family computes them.
    const win::DWORD change =
        record.m_dwUnitCount * kScaledUnitWeight - last.m_dwUnitCount * kScaledUnitWeight;
    // The call stands to the right of &=, which does not short-circuit, so a failed total does not
    // keep the later ones from being updated.
    all_done &= m_pGlobalStatus->AddScaledTotal(change) != 0;
  }
  if (m_bFirstUpdate || record.m_dwSecondCount != last.m_dwSecondCount) {
    all_done &= m_pGlobalStatus->AddSecondTotal(
                    CounterChange(record.m_dwSecondCount, last.m_dwSecondCount)) != 0;
  }
  if (m_bFirstUpdate || record.m_dwFirstCount != last.m_dwFirstCount) {
    all_done &= m_pGlobalStatus->AddFirstTotal(
                    CounterChange(record.m_dwFirstCount, last.m_dwFirstCount)) != 0;
  }
  return all_done;
}

int CPLREDataFlowStatus::GetStatus(_SDataFlowControlerStatus* record, int size) {
  if (size != static_cast<int>(sizeof(_SDataFlowControlerStatus)) || record == nullptr) {
    SetError(DATA_FLOW_STATUS_WRONG_SIZE);
    return 0;
  }
  // A result of 0 means the record was copied out; any other value is the code to register.
  const unsigned long failure = plshared_detail::AccessRecord<_SDataFlowControlerStatus>(
      m_pTable, plshared_detail::RecordAccess::kRead,
      {DATA_FLOW_STATUS_TIMEOUT, DATA_FLOW_STATUS_COMMUNICATE_FAILED},
      [&](const _SDataFlowControlerStatus& r) { *record = r; });
  if (failure == 0) return 1;
  SetError(failure);
  return 0;
}
