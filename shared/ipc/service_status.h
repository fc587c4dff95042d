// CPLServiceStatus: the status record of one service, in the one-slot table named after the
// service identifier.
#pragma once

#include "shared/diag/cx_error_manager.h"
#include "shared/ipc/status_records.h"

class CXSharedMemObject;

constexpr unsigned long SERVICE_STATUS_NO_ERROR = 0x6000573a;
constexpr unsigned long SERVICE_STATUS_CREATE_FAILED = 0x6000573b;
constexpr unsigned long SERVICE_STATUS_CONNECT_FAILED = 0x6000573c;
constexpr unsigned long SERVICE_STATUS_TIMEOUT = 0x6000573d;
constexpr unsigned long SERVICE_STATUS_COMMUNICATE_FAILED = 0x6000573e;
constexpr unsigned long SERVICE_STATUS_WRONG_VERSION = 0x6000573f;

class CPLServiceStatus : public CXErrorManager {
 public:
  // With `create`, makes a new table (an existing one gives SERVICE_STATUS_CREATE_FAILED);
  // otherwise opens it. An opened table whose records have another size gives
  // SERVICE_STATUS_WRONG_VERSION.
  CPLServiceStatus(unsigned long service_id, unsigned long* status, int create,
                   unsigned long timeout);
  ~CPLServiceStatus() override;

  // The table name of a service: the identifier in decimal followed by the letter l.
  static void TableName(unsigned long service_id, char (&name)[64]);

  // Each returns 1, or 0 with the reason in the last error. A missing location gives 0.
  int GetStatus(SServiceStatus* record, unsigned short size);
  int SetStatus(const SServiceStatus* record);
  int SetFirstValue(long value);
  int GetFirstValue(long* value);
  int SetText(const char* text);
  int GetText(char* buffer, unsigned short size);
  int SetSecondValue(long value);
  int GetSecondValue(long* value);
  int SetCounter1(long value);
  int SetCounter2(long value);
  int SetCounter3(long value);
  int SetCounter4(long value);
  int AddCounter1(long amount);
  int AddCounter2(long amount);
  int AddCounter3(long amount);
  int AddCounter4(long amount);
  int GetCounter1(long* value);
  int GetCounter2(long* value);
  int GetCounter3(long* value);
  int GetCounter4(long* value);

 private:
  int SetError(unsigned long code);
  template <class Change>
  int Modify(Change change);
  template <class Read>
  int Inspect(Read read);
  int SetField(win::LONG SServiceStatus::*field, long value);
  int AddField(win::LONG SServiceStatus::*field, long amount);
  int GetField(win::LONG SServiceStatus::*field, long* value);

  CXSharedMemObject* m_pTable;
};
