// CPLREDataFlowStatus: the status record of one data flow, written and read whole. A data flow
// attached to a global status also keeps the global totals up to date: its first update hands them
// its full counters, every later one only the changes.
#pragma once

#include "shared/diag/cx_error_manager.h"
#include "shared/ipc/status_records.h"

class CXSharedMemObject;
class CPLGlobalStatus;

constexpr unsigned long DATA_FLOW_STATUS_NO_ERROR = 0x600056fe;
constexpr unsigned long DATA_FLOW_STATUS_CREATE_FAILED = 0x600056ff;
constexpr unsigned long DATA_FLOW_STATUS_CONNECT_FAILED = 0x60005700;
constexpr unsigned long DATA_FLOW_STATUS_TIMEOUT = 0x60005701;
constexpr unsigned long DATA_FLOW_STATUS_COMMUNICATE_FAILED = 0x60005702;
constexpr unsigned long DATA_FLOW_STATUS_GLOBAL_FAILED = 0x60005703;
constexpr unsigned long DATA_FLOW_STATUS_WRONG_SIZE = 0x60005704;

// How much one unit of the unit count weighs in the global scaled total.
constexpr win::DWORD kScaledUnitWeight = 403;

class CPLREDataFlowStatus : public CXErrorManager {
 public:
  // With `create`, makes the table of data flow `number` (opening it when it exists); otherwise
  // opens it. `global_status`, when given, is not owned and must outlive this channel; its flow
  // count rises by one now and falls by one when this channel is destroyed.
  CPLREDataFlowStatus(unsigned long number, unsigned long timeout, int create,
                      CPLGlobalStatus* global_status, unsigned long* status);
  ~CPLREDataFlowStatus() override;

  // 1, or 0 with the reason in the last error. A failure of this channel's own table is recorded
  // but does not fail the update, which still reaches the global totals.
  int SetStatus(const _SDataFlowControlerStatus* record, int size);
  int GetStatus(_SDataFlowControlerStatus* record, int size);

 private:
  int SetError(unsigned long code);
  // Hands the changes of this record against the last one (all of it on the first update) to the
  // global totals; false when one of them failed.
  bool UpdateGlobalTotals(const _SDataFlowControlerStatus& record);

  CXSharedMemObject* m_pTable;
  CPLGlobalStatus* m_pGlobalStatus;
  _SDataFlowControlerStatus m_LastRecord;
  win::BYTE m_bFirstUpdate;
};
