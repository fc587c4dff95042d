// CPLGlobalStatus: the receiver engine's global status record in a named one-slot table, read and
// changed field by field; every change is a read-change-write under the table's lock.
#pragma once

#include "shared/diag/cx_error_manager.h"
#include "shared/ipc/status_records.h"

class CXSharedMemObject;

constexpr unsigned long GLOBAL_STATUS_NO_ERROR = 0x600056e0;
constexpr unsigned long GLOBAL_STATUS_CREATE_FAILED = 0x600056e1;
constexpr unsigned long GLOBAL_STATUS_CONNECT_FAILED = 0x600056e2;
constexpr unsigned long GLOBAL_STATUS_TIMEOUT = 0x600056e3;
constexpr unsigned long GLOBAL_STATUS_COMMUNICATE_FAILED = 0x600056e4;

class CPLGlobalStatus : public CXErrorManager {
 public:
  // With `create`, makes the table `name` (opening it when it exists); otherwise opens it. The
  // outcome goes to `status` when given; a channel that did not end with GLOBAL_STATUS_NO_ERROR may
  // only be destroyed.
  CPLGlobalStatus(unsigned long* status, int create, const char* name, unsigned long timeout);
  ~CPLGlobalStatus() override;

  // Each returns 1, or 0 with the reason in the last error. A missing output location gives 0.
  int SetCurrentValue(long value);
  int GetCurrentValue(long* value);
  int AddFirstTotal(long amount);
  int GetFirstTotal(long* total);
  int AddSecondTotal(long amount);
  int GetSecondTotal(long* total);
  int AddScaledTotal(unsigned long amount);
  int GetScaledTotal(double* total);
  int AddFlowCount(long amount);
  int GetFlowCount(long* count);
  // Stores at most 259 characters.
  int SetText(const char* text);
  // Copies at most size - 1 characters and a terminating zero.
  int GetText(char* buffer, int size);

 private:
  int SetError(unsigned long code);
  template <class Change>
  int Modify(Change change);
  template <class Read>
  int Inspect(Read read);

  CXSharedMemObject* m_pTable;
};
